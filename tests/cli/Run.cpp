#include "cli/Run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

std::string slurp(int fd) {
    std::string s;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(k));
    return s;
}

int scratchFd() {
    char name[] = "/tmp/zundle2-run-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    return fd;
}

}  // namespace

RunResult runBinary(const std::vector<std::string>& args, const RunOptions& options) {
    const int outFd = scratchFd();
    const int errFd = scratchFd();
    int pipeFds[2] = {-1, -1};
    if (options.stdinFromPipe && pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> argStrings{binaryPath()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int inFd;
        if (options.stdinFromPipe) {
            inFd = pipeFds[0];
            close(pipeFds[1]);
        } else {
            const std::string in = options.stdinPath.empty() ? "/dev/null" : options.stdinPath;
            inFd = open(in.c_str(), O_RDONLY);
        }
        if (inFd < 0) _exit(126);
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        const rlimit as{options.addressSpace, options.addressSpace};
        const rlimit fs{options.fileSize, options.fileSize};
        if (setrlimit(RLIMIT_AS, &as) != 0 || setrlimit(RLIMIT_FSIZE, &fs) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (options.stdinFromPipe) {
        // The child may stop reading early (an error); a closed pipe is then
        // not a failure of the test process.
        signal(SIGPIPE, SIG_IGN);
        close(pipeFds[0]);
        const char* p = options.stdinData.data();
        size_t left = options.stdinData.size();
        while (left > 0) {
            const ssize_t k = write(pipeFds[1], p, left);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            p += k;
            left -= size_t(k);
        }
        close(pipeFds[1]);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    RunResult r;
    r.out = slurp(outFd);
    r.err = slurp(errFd);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    close(outFd);
    close(errFd);
    return r;
}

ScratchDir::ScratchDir() {
    char name[] = "/tmp/zundle2-cli-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    dir = name;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace zundle2::test
