// CpuTest.cpp - the test suite's baseline leg really runs the baseline paths.
#include "Cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "context/DeferredSteps.h"

namespace zundle2 {
namespace {

TEST(Cpu, BaselineWhenTheTestBuildIsAskedFor) {
    const char* forced = std::getenv("ZUNDLE2_CPU");
    if (!forced || std::strcmp(forced, "baseline") != 0) GTEST_SKIP() << "ZUNDLE2_CPU is not baseline";
#if !defined(ZUNDLE2_CPU_OVERRIDE)
    GTEST_SKIP() << "built without ZUNDLE2_CPU_OVERRIDE";
#endif
    EXPECT_FALSE(useAvx2());
    EXPECT_FALSE(stepContextsInVectors());
}

}  // namespace
}  // namespace zundle2
