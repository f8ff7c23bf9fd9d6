// main.cpp - the zundle2 command line: zundle2 c|d input output.
// Parses the arguments, opens and checks the two files, prints the console
// lines and errors (and, on a terminal, the progress line of a long run) and
// picks the exit status; the coding itself goes through the public API.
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

#include "frontend/Progress.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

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

#else

FileId idOfStat(const struct stat& st) {
    FileId id;
    id.valid = true;
    id.regular = S_ISREG(st.st_mode);
    id.directory = S_ISDIR(st.st_mode);
    id.size = uint64_t(st.st_size);
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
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

#endif

bool sameFile(const FileId& a, const FileId& b) {
    return a.valid && b.valid && a.device == b.device && a.inode == b.inode;
}

void report(const char* name, const std::string& reason) {
    std::fprintf(stderr, "zundle2: %s: %s\n", name, reason.c_str());
}

std::string reasonFor(zundle2::Status status, int systemError) {
    using zundle2::Status;
    const bool systemText = status == Status::readError || status == Status::writeError;
    if (systemText && systemError != 0) return std::strerror(systemError);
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

// The largest thread count that ZUNDLE2_THREADS takes; any count is cut down
// to the processors the process may run on.
constexpr uint32_t kMaxThreads = 1024;

// The thread count that ZUNDLE2_THREADS sets (0 = automatic, also when it is
// not set); false, with a message, when it is not a number of threads.
bool threadsFromEnvironment(uint32_t* threads) {
    *threads = 0;
    const char* value = std::getenv("ZUNDLE2_THREADS");
    if (!value) return true;
    uint32_t n = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9' && n <= kMaxThreads; ++p) n = n * 10 + uint32_t(*p - '0');
    if (p == value || *p != '\0' || n > kMaxThreads) {
        std::fprintf(stderr,
                     "zundle2: ZUNDLE2_THREADS: \"%s\" is not a number of threads "
                     "from 0 to %u (0 = automatic)\n",
                     value, unsigned(kMaxThreads));
        return false;
    }
    *threads = n;
    return true;
}

enum class Command { compress, decompress };

// Runs one compression or decompression on `threads` threads (as
// Options::threads) and returns the exit status.
int run(Command command, const char* inName, const char* outName, uint32_t threads) {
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
    // A pipe or a terminal is read to its end first: the length field comes
    // before the data, and a too-long input is refused before the output exists.
    std::FILE* copy = nullptr;
    if (command == Command::compress) {
        Status status = Status::ok;
        zundle2::Details details;
        if (!zundle2::isSeekable(in))
            status = zundle2::copyToTempFile(in, &copy, &details);
        else if (inId.regular && inId.size > zundle2::kMaxLength)
            status = Status::tooLarge;
        if (status != Status::ok) {
            report(inName, reasonFor(status, details.systemError));
            std::fclose(in);
            return 1;
        }
    }
    auto closeInput = [&] {
        if (copy) std::fclose(copy);
        std::fclose(in);
    };
    if (sameFile(inId, idOfName(outName))) {
        report(outName, "is the same file as the input");
        closeInput();
        return 1;
    }

    std::FILE* out = std::fopen(outName, "wb");
    if (!out) {
        std::perror(outName);
        closeInput();
        return 1;
    }
    const FileId outId = idOf(out);
    zundle2::ProgressLine progress(stderr);
    zundle2::Options options;
    options.threads = threads;
    options.progress = [&progress](uint64_t done, uint64_t total) { progress.update(done, total); };
    zundle2::Details details;
    Status status = command == Command::compress
                        ? zundle2::compress(copy ? copy : in, out, options, &details)
                        : zundle2::decompress(in, out, options, &details);
    progress.clear();
    closeInput();
    if (std::fclose(out) != 0 && (status == Status::ok || status == Status::trailerMismatch)) {
        status = Status::writeError;
        details.systemError = errno;
    }
    if (status != Status::ok && status != Status::trailerMismatch) {
        report(status == Status::writeError ? outName : inName,
               reasonFor(status, details.systemError));
        removeIncomplete(outName, outId);
        return 1;
    }
    if (command == Command::compress)
        std::printf("ratio = %.2f\n", zundle2::ratio(details.bytesIn, details.bytesOut));
    // A damaged file is still decoded to its full length, but must not pass
    // for a sound one.
    if (status == Status::trailerMismatch) std::printf("ARI ERROR!\n");
    std::printf("finished\n");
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
    std::printf("zundle2 - context-mixing file compressor\n");
    if (argc != 4) {
        std::fprintf(stderr, "%s", kUsage);
        return 1;
    }
    uint32_t threads = 0;
    if (!threadsFromEnvironment(&threads)) return 1;
    const char command = argv[1][0];
    const char* inName = argv[2];
    const char* outName = argv[3];
    if (command == 'c') {
        std::printf("compressing %s...\n", inName);
        return run(Command::compress, inName, outName, threads);
    }
    if (command == 'd') {
        std::printf("decompressing %s...\n", inName);
        return run(Command::decompress, inName, outName, threads);
    }
    std::fprintf(stderr, "unknown command: %c\n", command);
    return 1;
}
