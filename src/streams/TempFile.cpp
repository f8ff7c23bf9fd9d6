// TempFile.cpp - temporary files in the user's temporary folder.
#include "streams/TempFile.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <string>

namespace zundle2 {

#if defined(_WIN32)
// msvcrt's tmpfile() puts its file in the root of the current drive, where a
// user usually may not write; this one goes to the user's temporary folder,
// under a name of its own, and is deleted when closed ("D").
std::FILE* openTempFile() {
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD k = GetTempPathA(sizeof folder, folder);
    if (k == 0 || k > sizeof folder || GetTempFileNameA(folder, "zun", 0, name) == 0) return nullptr;
    std::FILE* f = std::fopen(name, "w+bTD");
    if (!f) DeleteFileA(name);
    return f;
}
#else
// A file without a name, in $TMPDIR (or /tmp): nothing is left behind
// whatever ends the process. Where the system cannot make a nameless file,
// the name goes at once.
std::FILE* openTempFile() {
    const char* env = std::getenv("TMPDIR");
    const std::string folder = env && *env ? env : "/tmp";
    int fd = -1;
#if defined(O_TMPFILE)
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only a file system without nameless files falls back to a name.
    if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP) return nullptr;
#endif
    if (fd < 0) {
        std::string name = folder + "/zundle2-XXXXXX";
        fd = mkstemp(&name[0]);
        if (fd < 0) return nullptr;
        unlink(name.c_str());
    }
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return f;
}
#endif

}  // namespace zundle2
