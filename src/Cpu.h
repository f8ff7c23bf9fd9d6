// Cpu.h - the one place that chooses between the baseline and the AVX2
// builds of the vector paths (the mixer, the generator's refill, the
// deferred steps). Both give the same results; the choice is only speed.
#pragma once

namespace zundle2 {

// Whether the AVX2 paths run: the processor has AVX2 and the build has the
// paths. Found once, on the first call, which may come from any thread or
// from a static initialiser. A build configured with ZUNDLE2_CPU_OVERRIDE
// (the test suite's baseline leg) runs the baseline paths when the
// environment variable ZUNDLE2_CPU is "baseline".
bool useAvx2();

}  // namespace zundle2
