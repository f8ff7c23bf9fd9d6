// Zun2Settings.h - what zun2's command line asks for, and the tally of what
// went wrong that picks its exit status (as xz's: 0 success, 1 error,
// 2 warning; of several files, the worst).
#pragma once

#include <zundle2/zundle2.h>

#include <cstdio>
#include <string>

namespace zundle2 {

constexpr char kZun2Suffix[] = ".zun2";

enum class Zun2Mode { compress, decompress, test, list };

struct Zun2Settings {
    Zun2Mode mode = Zun2Mode::compress;
    bool toStdout = false;
    bool force = false;
    bool removeInput = false;
    bool quiet = false;
    bool verbose = false;
    bool recursive = false;
    int progress = -1;  // -1: on a terminal, 0: never, 1: always
    Options coding;     // threads, member size and checksum
    std::string output;  // -o
};

// Prints "zun2: NAME: REASON" on standard error and keeps the worst status;
// warnings (status 2) are not printed with -q.
class Zun2Outcome {
public:
    explicit Zun2Outcome(bool quiet) : quiet(quiet) {}

    void fail(const std::string& name, const std::string& reason, int status = 1) {
        if (status == 1 || !quiet)
            std::fprintf(stderr, "zun2: %s: %s\n", name.c_str(), reason.c_str());
        if (status > worst) worst = status;
    }
    int status() const { return worst; }

private:
    bool quiet;
    int worst = 0;
};

}  // namespace zundle2
