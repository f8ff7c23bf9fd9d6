// FileIdentity.h - what the file functions need to know of an open file or a
// name: its kind, size, device and inode (to tell two names of one file
// apart from two files), and on POSIX systems the whole stat record, whose
// permissions, owner and times a new output copies.
#pragma once

#include <cstdint>
#include <cstdio>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace zundle2 {

struct FileId {
    bool valid = false;
    bool regular = false;
    bool directory = false;
    bool link = false;  // the name itself is a symbolic link (idOfLink only)
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
#if !defined(_WIN32)
    struct stat st = {};
#endif
};

FileId idOf(std::FILE* f);
FileId idOfDescriptor(int fd);
// The file a name leads to, links followed.
FileId idOfName(const char* name);
// The name itself: a link is described as a link.
FileId idOfLink(const char* name);

bool sameFile(const FileId& a, const FileId& b);

// True when writing to `name` writes to standard output: one of its names
// (/dev/stdout, /proc/self/fd/1), or the very file that descriptor 1 has
// open (`> file`, a pipe's /proc name). The null device is left out: console
// lines thrown away there harm nothing.
bool isStandardOutput(const char* name);

}  // namespace zundle2
