// Run.h - runs the built zundle2 binary as a child process and collects what
// it printed and how it ended, and a scratch folder for its files.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace zundle2::test {

struct RunOptions {
    std::string stdinPath;      // file to read as standard input (default /dev/null)
    bool stdinFromPipe = false;  // feed stdinData through a pipe instead
    std::string stdinData;
    rlim_t addressSpace = RLIM_INFINITY;  // ulimit -v, in bytes
    rlim_t fileSize = RLIM_INFINITY;      // ulimit -f, in bytes
};

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or 128 + signal number
};

RunResult runBinary(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh folder under /tmp, removed with everything in it at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

bool fileExists(const std::string& path);

}  // namespace zundle2::test
