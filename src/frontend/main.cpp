// main.cpp - the zundle2 command line: zundle2 c|d input output.
// Parses the arguments, opens and checks the two files, prints the console
// lines and errors (and, on a terminal, the progress line of a long run) and
// picks the exit status; the coding itself goes through the public API.
//
// A regular output is written to a temporary file beside it and renamed over
// the output's name only once it is complete, with the input's permissions
// and times: a failed or interrupted run leaves no partial file and never
// harms an existing one. When the output is standard output, the console
// lines go to standard error, so that standard output carries only the data.
#define _FILE_OFFSET_BITS 64  // inputs past 2 GiB are measured, not misread

#include <zundle2/zundle2.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/EnvironmentOptions.h"
#include "frontend/Progress.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace {

// Where the banner, the compressing/decompressing line, the ratio, "ARI
// ERROR!" and "finished" go: standard output, unless it is the output file.
std::FILE* g_console = stdout;

const char kUsage[] =
    "usage: zundle2 command input output\n"
    "commands:\n"
    "  c = compress\n"
    "  d = decompress\n";

// What the checks need to know of an open file or a name.
struct FileId {
    bool valid = false;
    bool regular = false;
    bool directory = false;
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
#if !defined(_WIN32)
    struct stat st = {};  // permissions, owner and times to copy to the output
#endif
};

#if defined(_WIN32)

FileId idOfHandle(HANDLE h) {
    FileId id;
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return id;
    id.valid = true;
    id.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id.regular = GetFileType(h) == FILE_TYPE_DISK && !id.directory;
    id.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

FileId idOf(std::FILE* f) { return idOfHandle(HANDLE(_get_osfhandle(_fileno(f)))); }

FileId idOfName(const char* name) {
    const HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const FileId id = idOfHandle(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return id;
}

// The name itself, not a link's target: Windows has no such distinction here.
FileId idOfLink(const char* name) { return idOfName(name); }

FileId idOfStandardOutput() { return idOfHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

#else

FileId idOfStat(const struct stat& st) {
    FileId id;
    id.valid = true;
    id.regular = S_ISREG(st.st_mode);
    id.directory = S_ISDIR(st.st_mode);
    id.size = uint64_t(st.st_size);
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.st = st;
    return id;
}

FileId idOf(std::FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? idOfStat(st) : FileId{};
}

FileId idOfName(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? idOfStat(st) : FileId{};
}

FileId idOfLink(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0 ? idOfStat(st) : FileId{};
}

FileId idOfStandardOutput() {
    struct stat st;
    return fstat(1, &st) == 0 ? idOfStat(st) : FileId{};
}

#endif

bool sameFile(const FileId& a, const FileId& b) {
    return a.valid && b.valid && a.device == b.device && a.inode == b.inode;
}

// True when the output name is standard output: by one of its names, or as
// the same file that descriptor 1 has open (`> file`, a pipe's /proc name). The
// null device is left out: console lines thrown away there harm nothing.
bool isStandardOutput(const char* name) {
    if (std::strcmp(name, "/dev/stdout") == 0 || std::strcmp(name, "/proc/self/fd/1") == 0)
        return true;
    const FileId id = idOfName(name);
    return sameFile(id, idOfStandardOutput()) && !sameFile(id, idOfName("/dev/null"));
}

void report(const char* name, const std::string& reason) {
    std::fprintf(stderr, "zundle2: %s: %s\n", name, reason.c_str());
}

// Inputs of at most this many bytes get the compact model, which needs far
// less than kModelMemory.
constexpr uint64_t kCompactModelLength = 4096;

// `modelLength`: the length that sized the model, if known (for noMemory).
std::string reasonFor(zundle2::Status status, int systemError,
                      const uint64_t* modelLength = nullptr) {
    using zundle2::Status;
    const bool systemText = status == Status::readError || status == Status::writeError;
    if (systemText && systemError != 0) return std::strerror(systemError);
    if (status == Status::noMemory && modelLength && *modelLength > kCompactModelLength)
        return "cannot obtain " + std::to_string(zundle2::kModelMemory) +
               " bytes of memory for the model";
    std::string reason = zundle2::describe(status);
    if (status == Status::tempFileError && systemError != 0)
        reason += std::string(": ") + std::strerror(systemError);
    return reason;
}

// After a failed run: the output file is incomplete. A regular file that the
// output name itself names (not through a link) goes; a device, a pipe or a
// link's target stays as it is.
void removeIncomplete(const char* outName, const FileId& written) {
    if (!written.regular || !sameFile(idOfLink(outName), written)) return;
    std::remove(outName);
}

#if !defined(_WIN32)

// The temporary output's name, for the signal handler, which may only make
// async-signal-safe calls: it removes the file by a name prepared in advance.
char g_tempName[PATH_MAX + 32];
volatile std::sig_atomic_t g_tempExists = 0;

extern "C" void onSignal(int signal) {
    if (g_tempExists) unlink(g_tempName);
    _exit(128 + signal);
}

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Ctrl-C, kill and a closed terminal remove the temporary output and end the
// run with 128 + the signal's number. A signal that the caller ignores (nohup)
// stays ignored.
void catchSignals() {
    for (int sig : kCleanupSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// Holds the three signals off while the temporary file's name and existence
// change together.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCleanupSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &saved);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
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

#endif

// The output file. A regular file (or a new name) is written under a
// temporary name in the same folder, which only commit() renames over the
// output's name; devices, pipes, standard output and links that lead nowhere
// are written directly, as they must be.
class Output {
public:
    // Opens the output for `outName`; false (with errno) when it cannot.
    bool open(const char* outName) {
        name = outName;
#if !defined(_WIN32)
        if (!isStandardOutput(outName)) {
            const FileId link = idOfLink(outName);
            target = outName;
            bool temporary = !link.valid || link.regular;
            if (link.valid && S_ISLNK(link.st.st_mode)) {
                // The link stays; the file it leads to is replaced.
                char resolved[PATH_MAX];
                temporary = realpath(outName, resolved) && idOfName(resolved).regular;
                if (temporary) target = resolved;
            }
            // A folder where no new file may be made can still hold a
            // writable output: that one is written in place, as before.
            if (temporary) {
                if (openTemporary()) return true;
                const int error = errno;
                if (error != EACCES || access(target.c_str(), W_OK) != 0) {
                    errno = error;
                    return false;
                }
            }
        }
#endif
        stream = std::fopen(outName, "wb");
        if (!stream) return false;
        direct = idOf(stream);
        return true;
    }

    std::FILE* file() const { return stream; }

    // Completes a run whose output is kept: the last bytes out, the input's
    // permissions and times, close, and the rename. False (with errno) when
    // the output could not be completed; it is then removed.
    bool commit(const FileId& input) {
#if !defined(_WIN32)
        if (!temp.empty()) {
            int error = 0;
            // fsync: the rename must not reach the disk before the data (a
            // crash would leave an empty file under the output's name). It
            // costs well under 1% of a run: 0.2 ms for 10 KB, 4 ms for 20 MB.
            if (std::fflush(stream) != 0) error = errno;
            if (error == 0) copyAttributes(fileno(stream), input);
            if (error == 0 && fsync(fileno(stream)) != 0) error = errno;
            if (std::fclose(stream) != 0 && error == 0) error = errno;
            stream = nullptr;
            if (error == 0 && std::rename(temp.c_str(), target.c_str()) != 0) error = errno;
            if (error != 0) {
                discard();
                errno = error;
                return false;
            }
            g_tempExists = 0;
            temp.clear();
            return true;
        }
#endif
        (void)input;
        const bool closed = std::fclose(stream) == 0;
        stream = nullptr;
        if (!closed) {
            const int error = errno;
            discard();
            errno = error;
        }
        return closed;
    }

    // Removes what a failed run wrote: the temporary file, or a regular file
    // that the output name names directly.
    void discard() {
        if (stream) std::fclose(stream);
        stream = nullptr;
#if !defined(_WIN32)
        if (!temp.empty()) {
            SignalsHeld held;
            unlink(temp.c_str());
            g_tempExists = 0;
            temp.clear();
            return;
        }
#endif
        removeIncomplete(name, direct);
    }

private:
#if !defined(_WIN32)
    bool openTemporary() {
        if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0)
            return false;  // a write-protected output stays, as an open for writing would fail
        const size_t slash = target.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        const std::string pattern = folder + "/.zundle2-XXXXXX";
        if (pattern.size() >= sizeof g_tempName) {
            errno = ENAMETOOLONG;
            return false;
        }
        int fd = -1;
        {
            SignalsHeld held;
            std::memcpy(g_tempName, pattern.c_str(), pattern.size() + 1);
            fd = mkstemp(g_tempName);
            if (fd < 0) return false;
            g_tempExists = 1;
        }
        temp = g_tempName;
        stream = fdopen(fd, "wb");
        if (!stream) {
            const int error = errno;
            close(fd);
            discard();
            errno = error;
            return false;
        }
        return true;
    }

    // The input's permission bits and times, and its owner and group where
    // this process may set them; a file read from a pipe gets what a new
    // file gets. A group that cannot be set loses the rights that others
    // lack. Failures leave the file private (0600), never more open.
    static void copyAttributes(int fd, const FileId& input) {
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

    std::string temp;    // the temporary file's name, while it exists
    std::string target;  // the name it is renamed to
#endif
    const char* name = nullptr;
    std::FILE* stream = nullptr;
    FileId direct;  // the file opened directly, if it was
};

// The length field of a compressed file, read afresh by its name; false when
// it cannot be read (a pipe, a short file).
bool readLengthField(const char* name, uint64_t* length) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    uint8_t b[4];
    const bool ok = idOf(f).regular && std::fread(b, 1, 4, f) == 4;
    std::fclose(f);
    if (ok)
        *length = uint64_t(b[0]) | uint64_t(b[1]) << 8 | uint64_t(b[2]) << 16 |
                  uint64_t(b[3] & 0x7F) << 24;  // without the mark of a member
    return ok;
}

enum class Command { compress, decompress };

// Runs one compression or decompression with the options that the
// environment set and returns the exit status.
int run(Command command, const char* inName, const char* outName,
        const zundle2::Options& environment) {
    using zundle2::Status;
    std::FILE* in = std::fopen(inName, "rb");
    if (!in) {
        std::perror(inName);
        return 1;
    }
    const FileId inId = idOf(in);
    if (inId.directory) {
        report(inName, std::strerror(EISDIR));
        std::fclose(in);
        return 1;
    }
    auto closeInput = [&] { std::fclose(in); };
    if (sameFile(inId, idOfName(outName))) {
        report(outName, "is the same file as the input");
        closeInput();
        return 1;
    }

    Output output;
    if (!output.open(outName)) {
        std::perror(outName);
        closeInput();
        return 1;
    }
    zundle2::ProgressLine progress(stderr);
    zundle2::Options options = environment;
    options.progress = [&progress](uint64_t done, uint64_t total) { progress.update(done, total); };
    zundle2::Details details;
    Status status = command == Command::compress
                        ? zundle2::compress(in, output.file(), options, &details)
                        : zundle2::decompress(in, output.file(), options, &details);
    progress.clear();
    closeInput();
    // Kept: a complete file; a damaged one decoded to its full length; the
    // part of a cut one decoded before its data ran out; a valid file of the
    // first bytes of an input that grew.
    const bool keep = status == Status::ok || status == Status::trailerMismatch ||
                      status == Status::checksumMismatch || status == Status::inputGrew ||
                      (status == Status::truncated && details.bytesOut > 0);
    if (!keep) {
        output.discard();
    } else if (!output.commit(inId)) {
        status = Status::writeError;
        details.systemError = errno;
    }
    if (!keep || status == Status::writeError) {
        if (status == Status::truncated) std::fprintf(g_console, "ARI ERROR!\n");
        uint64_t modelLength = 0;
        // A pipe's length is what was read of it.
        const bool lengthKnown =
            command == Command::compress || readLengthField(inName, &modelLength);
        if (command == Command::compress) modelLength = inId.regular ? inId.size : details.bytesIn;
        report(status == Status::writeError ? outName : inName,
               reasonFor(status, details.systemError, lengthKnown ? &modelLength : nullptr));
        return 1;
    }
    if (command == Command::compress)
        std::fprintf(g_console, "ratio = %.2f\n",
                     zundle2::ratio(details.bytesIn, details.bytesOut));
    if (status == Status::inputGrew)
        report(inName, reasonFor(status, 0) + "; only its first " +
                           std::to_string(details.bytesIn) + " bytes were compressed");
    // A damaged or cut file must not pass for a sound one: the console line
    // of the first versions, and the reason on standard error.
    if (status == Status::trailerMismatch || status == Status::checksumMismatch ||
        status == Status::truncated) {
        std::fprintf(g_console, "ARI ERROR!\n");
        report(inName, reasonFor(status, 0));
    }
    if (details.ignoredBytes > 0)
        report(inName, "ignored " + std::to_string(details.ignoredBytes) +
                           (details.ignoredBytes == 1 ? " byte" : " bytes") +
                           " after the last member");
    // A cut file did not reach the end of its data.
    if (status != Status::truncated) std::fprintf(g_console, "finished\n");
    return status == Status::ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A full disk, a file size limit or a closed pipe is then an error that
    // the run reports, not a signal that ends it.
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if !defined(_WIN32)
    catchSignals();
#endif
    if (argc == 4 && isStandardOutput(argv[3])) g_console = stderr;
    std::fprintf(g_console, "zundle2 - context-mixing file compressor\n");
    if (argc != 4) {
        std::fprintf(stderr, "%s", kUsage);
        return 1;
    }
    zundle2::Options environment;
    std::string error;
    if (!zundle2::optionsFromEnvironment(environment, &error)) {
        std::fprintf(stderr, "zundle2: %s\n", error.c_str());
        return 1;
    }
    const char command = argv[1][0];
    const char* inName = argv[2];
    const char* outName = argv[3];
    if (command == 'c') {
        std::fprintf(g_console, "compressing %s...\n", inName);
        return run(Command::compress, inName, outName, environment);
    }
    if (command == 'd') {
        std::fprintf(g_console, "decompressing %s...\n", inName);
        return run(Command::decompress, inName, outName, environment);
    }
    std::fprintf(stderr, "unknown command: %c\n", command);
    return 1;
}
