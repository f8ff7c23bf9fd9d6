/*
 * Runs a program as a child process whose output goes to unlinked temporary files, and gives tests
 * their scratch folders and folder checks. Constructing a Child prepares arguments and
 * environment, forks, and in the child sets up descriptors, limits, user and failure filters
 * before execve. Child::wait then feeds the pipe if there is one, reaps the process and reads the
 * files back. Because output lands in files, the program can print any amount while the test is
 * still writing its input.
 */
#include "cli/Run.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "TestUtil.h"

namespace zundle2::test {
namespace {

// Rewinds first: the child wrote through a duplicate of this descriptor, so both share one file
// offset, which stands at the end of the output.
std::string slurp(int fd) {
    std::string s;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(k));
    return s;
}

// The name is removed at once, so the file lives only as long as a descriptor to it is open and
// nothing is left in /tmp. O_CLOEXEC keeps the original out of the executed program; the copies
// that dup2 makes do not carry the flag.
int scratchFd() {
    char name[] = "/tmp/zundle2-run-XXXXXX";
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    return fd;
}

// In the child: read() of 4 KiB or more on `fd` fails with EIO from now on.
// The dynamic loader reads its libraries' headers through the same descriptor
// number in smaller reads; stdio reads a file in blocks.
bool failReads(int fd) {
#if defined(__x86_64__)
    const unsigned fdLow = offsetof(seccomp_data, args[0]);  // little-endian low words
    const unsigned countLow = offsetof(seccomp_data, args[2]);
    // Jump counts are relative to the next instruction, so adding or removing one means recounting
    // them. A call other than read skips 5 to the final ALLOW, another descriptor skips 3, and a
    // count below 4096 skips 1, over the EIO return.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, fdLow),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(fd), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, countLow),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 4096, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without privileges the kernel accepts a filter only after no_new_privs is set. Both settings
    // survive execve, so they hold in the program that is run.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    (void)fd;
    return false;
#endif
}

// In the child: every thread start fails from now on, clone3 as unknown (the
// C library then tries clone) and clone of a thread with EAGAIN. Other clones
// pass: the leak checker of a sanitizer build starts its tracer so at exit.
bool failThreads() {
#if defined(__x86_64__)
    const unsigned flagsLow = offsetof(seccomp_data, args[0]);  // little-endian low word
    // Here clone3 is refused whatever its flags, since a filter sees only the pointer to its
    // argument structure. For clone the flags are in a register, so CLONE_THREAD can be tested and
    // a plain process clone goes on to ALLOW.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsLow),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

}  // namespace

uid_t nobodyUid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : uid_t(65534);
}

gid_t nobodyGid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_gid : gid_t(65534);
}

// Tries it in a forked child, because giving up root cannot be undone in the test process. Groups
// go first and the user last: after setuid the process may no longer change its groups. The child
// leaves with _exit, so the parent's exit handlers and buffered output are not run twice.
std::string cannotRunAsNobody() {
    if (geteuid() != 0) return "not run as root, so the binary cannot run as another user";
    const pid_t child = fork();
    if (child == 0) {
        const bool ok = setgroups(0, nullptr) == 0 && setgid(nobodyGid()) == 0 &&
                        setuid(nobodyUid()) == 0 && access(binaryPath().c_str(), X_OK) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "user nobody cannot run " + binaryPath();
    return "";
}

bool canFailReads() {
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

Child::Child(const std::vector<std::string>& args, const RunOptions& options)
    : outFd(scratchFd()), errFd(scratchFd()), pipeData(options.stdinData) {
    int pipeFds[2] = {-1, -1};
    if (options.stdinFromPipe && pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // The pointers in argv and envp lead into these strings, so neither vector of strings may
    // change once its pointers are taken.
    std::vector<std::string> argStrings{options.program.empty() ? binaryPath() : options.program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.push_back(*e);
    for (const std::string& e : options.env) {
        // The key keeps its equals sign: for "A=1" it is "A=", which removes an inherited "A=0"
        // but leaves "AB=0" alone. Of two options with the same name the later one wins.
        const std::string key = e.substr(0, e.find('=') + 1);
        envStrings.erase(std::remove_if(envStrings.begin(), envStrings.end(),
                                        [&](const std::string& x) { return x.rfind(key, 0) == 0; }),
                         envStrings.end());
        envStrings.push_back(e);
    }
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int inFd = options.stdinFd;
        if (options.stdinFromPipe) {
            inFd = pipeFds[0];
            // While the child held a write end itself, it would never see the end of its input.
            close(pipeFds[1]);
        } else if (inFd < 0) {
            const std::string in = options.stdinPath.empty() ? "/dev/null" : options.stdinPath;
            inFd = open(in.c_str(), O_RDONLY);
        }
        // Status 126 marks a failed setup and 127 a failed execve, as in a shell, so neither looks
        // like a normal result of the program.
        if (inFd < 0) _exit(126);
        dup2(inFd, 0);
        dup2(options.stdoutFd >= 0 ? options.stdoutFd : outFd, 1);
        dup2(errFd, 2);
        const rlimit as{options.addressSpace, options.addressSpace};
        const rlimit fs{options.fileSize, options.fileSize};
        if (setrlimit(RLIMIT_AS, &as) != 0 || setrlimit(RLIMIT_FSIZE, &fs) != 0) _exit(126);
        // Runs after the dup2 calls, which still need the higher descriptors.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (options.uid != uid_t(-1) && (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 ||
                                         setuid(options.uid) != 0))
            _exit(126);
        // The filters come last, so that the setup above runs unfiltered.
        if (options.failReadsOn >= 0 && !failReads(options.failReadsOn)) _exit(126);
        if (options.failThreads && !failThreads()) _exit(126);
        // As a shell starts a program in the foreground, whatever ran the tests.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (options.stdinFromPipe) {
        close(pipeFds[0]);
        pipeFd = pipeFds[1];
    }
}

void Child::kill(int sig) {
    // After wait() pid is -1, and kill(-1) would signal every process the user may reach.
    if (pid > 0) ::kill(pid, sig);
}

Child::~Child() {
    // Reaps a child that the test never waited for; this blocks until the program ends.
    if (pid > 0) wait();
}

// To be called once, as it closes the output files. Piped input is sent only from here, so until
// then a program reading it blocks. With options.stdoutFd set, out stays empty.
RunResult Child::wait() {
    if (pipeFd >= 0) {
        // The child may stop reading early (an error): a closed pipe is then
        // no failure of the test process.
        signal(SIGPIPE, SIG_IGN);
        const char* p = pipeData.data();
        size_t left = pipeData.size();
        while (left > 0) {
            const ssize_t k = write(pipeFd, p, left);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            p += k;
            left -= size_t(k);
        }
        // Closing gives the program its end of input, without which waitpid could block forever.
        close(pipeFd);
        pipeFd = -1;
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    RunResult r;
    r.out = slurp(outFd);
    r.err = slurp(errFd);
    // A program ended by SIGTERM (15) gives 143.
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
    // The error_code form reports failure without throwing, as suits a destructor.
    std::filesystem::remove_all(dir, ec);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks at the descriptors the child holds, through /proc, every 2 ms for 30000 rounds. A child
// that has already ended shows none, so the full wait passes before false.
bool waitForOutputUnderWay(const Child& child, const std::string& folder) {
    std::error_code ec;
    // The links in /proc show resolved paths, so the folder must be resolved too for the prefix to
    // match.
    const std::string within = std::filesystem::canonical(folder, ec).string() + "/";
    const std::string fds = "/proc/" + std::to_string(child.id()) + "/fd";
    for (int i = 0; i < 30000; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
            const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
            if (target.rfind(within, 0) != 0) continue;
            const std::string name = target.substr(within.size());
            // Once bytes are in it, the input has been measured and coding
            // is under way.
            const bool output = name.rfind("#", 0) == 0 || name.rfind(".zundle2-", 0) == 0;
            // file_size goes through the /proc link and so works for a file without a name. On
            // error it returns the largest value, which is why ec is checked too.
            if (output && std::filesystem::file_size(entry.path(), ec) > 0 && !ec) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace zundle2::test
