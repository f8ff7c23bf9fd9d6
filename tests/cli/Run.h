// Run.h - runs the built zundle2 binary as a child process and collects what
// it printed and how it ended, and a scratch folder for its files.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Set in a build with AddressSanitizer or ThreadSanitizer, whose reserved
// memory the tests that limit the address space cannot work with.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUNDLE2_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUNDLE2_TEST_SANITIZER 1
#endif
#endif

namespace zundle2::test {

// The program's first line on every run.
inline const std::string kBanner = "zundle2 - context-mixing file compressor\n";

// What a failed decode says of an output name that held a file before.
inline const std::string kLeftAsItWas =
    "left as it was; the decoded bytes were not kept (decode to standard output, or to a new "
    "name, to recover what the file still holds)";

struct RunOptions {
    std::string program;          // the binary to run (default: zundle2)
    int stdoutFd = -1;            // standard output (default: a scratch file)
    std::string stdinPath;        // file to read as standard input (default /dev/null)
    int stdinFd = -1;             // or this descriptor
    bool stdinFromPipe = false;   // or stdinData through a pipe
    std::string stdinData;
    rlim_t addressSpace = RLIM_INFINITY;  // ulimit -v, in bytes
    rlim_t fileSize = RLIM_INFINITY;      // ulimit -f, in bytes
    // Makes reads of 4 KiB or more on this descriptor fail with EIO (x86-64
    // only). The child starts with descriptors 0 to 2 alone, so the first file
    // that the binary opens is 3.
    int failReadsOn = -1;
    // Makes every thread start fail, as when the system has no thread to
    // spare (x86-64 only).
    bool failThreads = false;
    // Variables set in the child's environment, as NAME=VALUE.
    std::vector<std::string> env;
    // Runs the binary as this user and group, with no other groups (the
    // tests then run as root).
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};

// Why the tests cannot run the binary as user nobody here (not root, or the
// binary out of that user's reach), or empty when they can.
std::string cannotRunAsNobody();
uid_t nobodyUid();
gid_t nobodyGid();

// True where failReadsOn and failThreads work.
bool canFailReads();

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or 128 + signal number
};

// A running binary; wait() feeds the pipe (if any) and collects the result.
class Child {
public:
    Child(const std::vector<std::string>& args, const RunOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    RunResult wait();
    // Sends the signal to the running binary.
    void kill(int signal);
    pid_t id() const { return pid; }

private:
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    int pipeFd = -1;
    std::string pipeData;
};

inline RunResult runBinary(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return Child(args, options).wait();
}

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

// True when the name exists (as a link, if it is one).
bool fileExists(const std::string& path);

// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> namesIn(const std::string& folder);

// Waits up to 60 s for the running binary to hold its output open in
// `folder` (a file with no name yet, or a ".zundle2-" temporary name) with
// bytes in it: the input has then been measured and coding is under way.
// False if it never did.
bool waitForOutputUnderWay(const Child& child, const std::string& folder);

// For a run that a signal ends: it ends at once, its helper threads still
// running, which a ThreadSanitizer build would take for leaked threads.
constexpr char kNoThreadLeakReports[] = "TSAN_OPTIONS=halt_on_error=1 report_thread_leaks=0";

}  // namespace zundle2::test
