// FileIdentity.cpp - file identity on POSIX systems and on Windows.
#define _FILE_OFFSET_BITS 64  // sizes past 2 GiB on 32-bit hosts too

#include "files/FileIdentity.h"

#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

namespace zundle2 {

#if defined(_WIN32)

namespace {

// Any failure gives a default FileId with valid false, so callers can pass on a handle without
// checking it first.
FileId idOfHandle(HANDLE h) {
    FileId id;
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return id;
    id.valid = true;
    id.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A directory's handle also reports the disk type, so it has to be ruled out separately.
    id.regular = GetFileType(h) == FILE_TYPE_DISK && !id.directory;
    // Widened before the shift, as each half has 32 bits: high 1 and low 5 give 4294967301.
    id.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

}  // namespace

FileId idOfDescriptor(int fd) { return idOfHandle(HANDLE(_get_osfhandle(fd))); }

FileId idOf(std::FILE* f) { return idOfDescriptor(_fileno(f)); }

FileId idOfName(const char* name) {
    // Access 0 asks for attributes only, not for the data, and the backup flag is what lets a
    // directory be opened.
    const HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const FileId id = idOfHandle(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return id;
}

// The name itself, not a link's target: Windows has no such distinction here.
FileId idOfLink(const char* name) { return idOfName(name); }

bool isStandardOutput(const char* name) {
    const FileId id = idOfName(name);
    return id.valid && sameFile(id, idOfHandle(GetStdHandle(STD_OUTPUT_HANDLE)));
}

#else

namespace {

FileId idOfStat(const struct stat& st) {
    FileId id;
    id.valid = true;
    id.regular = S_ISREG(st.st_mode);
    id.directory = S_ISDIR(st.st_mode);
    id.link = S_ISLNK(st.st_mode);
    id.size = uint64_t(st.st_size);
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.st = st;
    return id;
}

}  // namespace

FileId idOfDescriptor(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 ? idOfStat(st) : FileId{};
}

FileId idOf(std::FILE* f) { return idOfDescriptor(fileno(f)); }

FileId idOfName(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? idOfStat(st) : FileId{};
}

// A link whose target is gone still gives a valid id here, while idOfName gives an invalid one.
FileId idOfLink(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0 ? idOfStat(st) : FileId{};
}

bool isStandardOutput(const char* name) {
    if (std::strcmp(name, "/dev/stdout") == 0 || std::strcmp(name, "/proc/self/fd/1") == 0)
        return true;
    // With descriptor 1 sent to /dev/null, the name /dev/null matches it but the second test makes
    // the result false; the two names above have already returned true.
    const FileId id = idOfName(name);
    return sameFile(id, idOfDescriptor(1)) && !sameFile(id, idOfName("/dev/null"));
}

#endif

// Both ids must be valid, or two failed lookups would match on device 0 and inode 0. An output
// name that does not exist yet thus never equals the input in runFiles.
bool sameFile(const FileId& a, const FileId& b) {
    return a.valid && b.valid && a.device == b.device && a.inode == b.inode;
}

}  // namespace zundle2
