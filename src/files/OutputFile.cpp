// OutputFile.cpp - writing an output whole or not at all (see OutputFile.h).
#define _FILE_OFFSET_BITS 64  // outputs past 2 GiB on 32-bit hosts too

#include "files/OutputFile.h"
#include "streams/TempFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#endif

namespace zundle2 {

#if defined(_WIN32)

// Windows: a regular output is written under a temporary name beside it and
// moved over the name once complete; the console and the null device are
// written directly.
bool OutputFile::open(const char* name, bool mayReplace) {
    discard();
    existedBefore = idOfName(name).valid;
    replace = mayReplace;
    if (existedBefore && !replace) {
        errno = EEXIST;
        return false;
    }
    if (!*name) {
        errno = ENOENT;
        return false;
    }
    if (isStandardOutput(name) || _stricmp(name, "NUL") == 0 || _stricmp(name, "CON") == 0) {
        stream = std::fopen(name, "wb");
        kind = Kind::direct;
        return stream != nullptr;
    }
    base = name;
    tempPath = base + "." + std::to_string(_getpid()) + ".zundle2-tmp";
    stream = std::fopen(tempPath.c_str(), "wb");
    if (!stream) {
        tempPath.clear();
        return false;
    }
    kind = Kind::temporaryName;
    return true;
}

bool OutputFile::commit(const FileId&) {
    int error = std::fflush(stream) != 0 ? errno : 0;
    if (std::fclose(stream) != 0 && error == 0) error = errno;
    stream = nullptr;
    if (kind == Kind::temporaryName && error == 0 &&
        !MoveFileExA(tempPath.c_str(), base.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = EACCES;
    if (error == 0) tempPath.clear();
    discard();
    errno = error;
    return error == 0;
}

void OutputFile::discard() {
    if (stream) std::fclose(stream);
    stream = nullptr;
    if (!tempPath.empty()) std::remove(tempPath.c_str());
    tempPath.clear();
    kind = Kind::none;
}

#else

const int kEndingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
    SIGXCPU, SIGXFSZ, SIGPIPE,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};
const size_t kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

namespace {

class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndingSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &saved);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved;
};

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The input's permission bits and times, and its owner and group where this
// process may set them; a file read from a pipe gets what a new file gets. A
// group that cannot be set loses the rights that others lack. Failures leave
// the file private (0600), never more open.
void copyAttributes(int fd, const FileId& input) {
    if (!input.regular) {
        fchmod(fd, 0666 & ~currentUmask());
        return;
    }
    const struct stat& st = input.st;
    mode_t mode = st.st_mode & 0777;
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, uid_t(-1), st.st_gid) != 0)
        mode = (mode & ~mode_t(0070)) | (mode & (mode << 3) & 0070);
    fchmod(fd, mode);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(fd, times);
}

// Six characters for a temporary name that no other run picks at the same
// moment (a clash only costs another try).
std::string uniqueSuffix(unsigned attempt) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = uint64_t(getpid()) * 0x9E3779B97F4A7C15u ^ uint64_t(now.tv_nsec) ^
                 (uint64_t(attempt) << 40);
    std::string s;
    for (int i = 0; i < 6; ++i) {
        s += kDigits[x % 62];
        x /= 62;
    }
    return s;
}

int linkDescriptor(int fd, int folderFd, const char* name) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, folderFd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
#if defined(AT_EMPTY_PATH)
    // Without /proc: the privileged form.
    if (errno == ENOENT && linkat(fd, "", folderFd, name, AT_EMPTY_PATH) == 0) return 0;
#endif
    return -1;
}

// 1: opened, 0: it is a regular file after all (the caller replaces it),
// -1: failed, with errno.
int openExisting(const char* name, std::FILE** stream) {
    const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    const FileId id = idOfDescriptor(fd);
    if (id.regular) {
        close(fd);
        return 0;
    }
    *stream = fdopen(fd, "wb");
    if (!*stream) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return 1;
}

}  // namespace

bool OutputFile::openDirect(const char* name, bool* regular) {
    *regular = false;
    const int opened = openExisting(name, &stream);
    if (opened == 1) kind = Kind::direct;
    *regular = opened == 0;
    return opened == 1;
}

bool OutputFile::open(const char* name, bool mayReplace) {
    discard();
    existedBefore = false;
    replace = mayReplace;
    if (!*name) {
        errno = ENOENT;
        return false;
    }
    // Standard output keeps its own descriptor (and its place, under `>>`).
    if (isStandardOutput(name)) {
        const int fd = dup(1);
        if (fd >= 0) {
            stream = fdopen(fd, "wb");
            if (stream) {
                kind = Kind::direct;
                existedBefore = true;
                return true;
            }
            close(fd);
        }
    }
    const std::string path = name;
    if (path.back() == '/') {
        errno = EISDIR;
        return false;
    }
    struct stat lst;
    bool regular = false;
    if (lstat(name, &lst) == 0) {
        existedBefore = true;
        if (!replace) {
            errno = EEXIST;
            return false;
        }
        struct stat st;
        const bool leads = S_ISLNK(lst.st_mode) && stat(name, &st) == 0;
        if (S_ISDIR(lst.st_mode) || (leads && S_ISDIR(st.st_mode))) {
            errno = EISDIR;
            return false;
        }
        if (!S_ISREG(lst.st_mode) && (!S_ISLNK(lst.st_mode) || (leads && !S_ISREG(st.st_mode)))) {
            // A device, a pipe or a socket, by name or through a link.
            if (openDirect(name, &regular)) return true;
            if (!regular) return false;
        } else if (S_ISREG(lst.st_mode) && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) {
            return false;  // write-protected: refused, as an open for writing would be
        }
    } else if (errno != ENOENT) {
        return false;
    }
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
#if defined(O_PATH)
    folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (folderFd < 0) return false;
    long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    if (base.size() > size_t(nameMax) || path.size() >= PATH_MAX) {
        discard();
        errno = ENAMETOOLONG;
        return false;
    }
    if (openNew()) return true;
    const int error = errno;
    // A folder where no new file may be made, an existing file that may be
    // written: coded aside, copied in only after success.
    if ((error == EACCES || error == EPERM) && existedBefore && S_ISREG(lst.st_mode) &&
        openSpooled(name))
        return true;
    discard();
    errno = error;
    return false;
}

bool OutputFile::openNew() {
    int fd = -1;
#if defined(O_TMPFILE)
    fd = openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        stream = fdopen(fd, "wb");
        if (!stream) {
            close(fd);
            return false;
        }
        kind = Kind::nameless;
        return true;
    }
    // Only a file system without nameless files falls back to a name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
#endif
    std::string pattern = folder + "/.zundle2-XXXXXX";
    {
        SignalsHeld held;
        fd = mkostemp(&pattern[0], O_CLOEXEC);
        if (fd < 0) return false;
        tempPath = pattern;
        if (watch) watch->named(tempPath.c_str());
    }
    kind = Kind::temporaryName;
    stream = fdopen(fd, "wb");
    if (!stream) {
        const int error = errno;
        close(fd);
        removeTemporaryName();
        errno = error;
        return false;
    }
    return true;
}

bool OutputFile::openSpooled(const char* name) {
    targetFd = ::open(name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (targetFd < 0) return false;
    stream = openTempFile();
    if (!stream) return false;
    kind = Kind::spooled;
    return true;
}

// The nameless file gets the output's name: at once where the name is free,
// otherwise under a temporary name renamed over it (rename replaces a name
// in one step, link does not).
bool OutputFile::linkIn() {
    const int fd = fileno(stream);
    if (linkDescriptor(fd, folderFd, base.c_str()) == 0) return true;
    if (errno != EEXIST || !replace) return false;
    std::string temp;
    for (unsigned attempt = 0;; ++attempt) {
        temp = ".zundle2-" + uniqueSuffix(attempt);
        SignalsHeld held;
        if (linkDescriptor(fd, folderFd, temp.c_str()) == 0) {
            tempPath = folder + "/" + temp;
            if (watch) watch->named(tempPath.c_str());
            break;
        }
        if (errno != EEXIST || attempt == 100) return false;
    }
    if (renameat(folderFd, temp.c_str(), folderFd, base.c_str()) != 0) {
        const int error = errno;
        removeTemporaryName();
        errno = error;
        return false;
    }
    SignalsHeld held;
    tempPath.clear();
    if (watch) watch->unnamed();
    return true;
}

bool OutputFile::copyIntoTarget() {
    const int from = fileno(stream);
    if (ftruncate(targetFd, 0) != 0) return false;
    static constexpr size_t kBlock = size_t(1) << 16;
    char buf[kBlock];
    off_t at = 0;
    for (;;) {
        const ssize_t k = pread(from, buf, kBlock, at);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return false;
        if (k == 0) break;
        for (ssize_t done = 0; done < k;) {
            const ssize_t w = pwrite(targetFd, buf + done, size_t(k - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
        at += k;
    }
    return fsync(targetFd) == 0;
}

bool OutputFile::commit(const FileId& input) {
    if (kind == Kind::none) {
        errno = EBADF;
        return false;
    }
    int error = std::fflush(stream) != 0 ? errno : 0;
    const int fd = fileno(stream);
    if (kind == Kind::nameless || kind == Kind::temporaryName) {
        // fsync: the name must not reach the disk before the data (a crash
        // would leave an empty file under the output's name).
        if (error == 0) copyAttributes(fd, input);
        if (error == 0 && fsync(fd) != 0) error = errno;
        if (error == 0 && kind == Kind::nameless && !linkIn()) error = errno;
    }
    if (error == 0 && kind == Kind::spooled && !copyIntoTarget()) error = errno;
    if (std::fclose(stream) != 0 && error == 0 && kind != Kind::nameless) error = errno;
    stream = nullptr;
    if (error == 0 && kind == Kind::temporaryName) {
        if (renameat(folderFd, tempPath.c_str() + folder.size() + 1, folderFd, base.c_str()) != 0)
            error = errno;
        else {
            SignalsHeld held;
            tempPath.clear();
            if (watch) watch->unnamed();
        }
    }
    discard();
    errno = error;
    return error == 0;
}

void OutputFile::removeTemporaryName() {
    if (tempPath.empty()) return;
    SignalsHeld held;
    unlink(tempPath.c_str());
    tempPath.clear();
    if (watch) watch->unnamed();
}

void OutputFile::discard() {
    if (stream) std::fclose(stream);
    stream = nullptr;
    removeTemporaryName();
    if (targetFd >= 0) close(targetFd);
    if (folderFd >= 0) close(folderFd);
    targetFd = -1;
    folderFd = -1;
    kind = Kind::none;
}

#endif

}  // namespace zundle2
