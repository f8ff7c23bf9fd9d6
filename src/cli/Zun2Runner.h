// Zun2Runner.h - what zun2 does with each FILE of its command line:
// compress or decompress it into its own file (FILE -> FILE.zun2 and back),
// to -o's name or to standard output, test it, walk a folder with -r, or
// filter standard input to standard output for "-". Each output is written
// whole or not at all by the library's named-file run (FileRun.h).
#pragma once

#include <string>

#include "cli/Zun2Settings.h"

namespace zundle2 {

class ProgressLine;

class Zun2Runner {
public:
    Zun2Runner(const Zun2Settings& settings, Zun2Outcome& outcome)
        : s(settings), outcome(outcome) {}

    void run(const std::string& name);

private:
    Options options(ProgressLine& line) const;
    void ignored(const std::string& name, const Details& d);
    void summary(const std::string& in, const std::string& out, const Details& d,
                 double seconds);
    void code(const std::string& in, const std::string& out);
    void report(Status status, const Details& d, const std::string& in, const std::string& out);
    void test(const std::string& name);
    void filter();
    void walk(const std::string& folder);

    const Zun2Settings& s;
    Zun2Outcome& outcome;
};

}  // namespace zundle2
