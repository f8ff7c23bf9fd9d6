// OutputFile.h - the output of a run between named files, written so that a
// failed or interrupted run never harms what the name held before.
//
// How each kind of output name is written:
// - a new name, or a regular file: into a new file in the name's folder that
//   has no name while it is written (O_TMPFILE), linked in under the name
//   only once it is complete, synced and given the input's attributes; where
//   the file system cannot make such a file, under a temporary name
//   (".zundle2-XXXXXX") renamed over the name at the end;
// - a symbolic link: the link is replaced by the new file and its target is
//   never written, as xz and gzip do, so that a link planted in a shared
//   folder cannot steer the output into someone else's file. A link to a
//   device or a pipe (/dev/stdout) is followed, with the kernel's own rule
//   for links in sticky folders;
// - standard output (by name, or the file it is redirected to), a device, a
//   pipe or a socket: written directly, as it must be;
// - an existing file in a folder where no new file may be made: the run is
//   coded into a nameless file in $TMPDIR, and copied into the output only
//   once it succeeded.
// An output that cannot be made (a missing folder, an empty name, a name
// too long, a folder) fails in open(), before any coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/FileIdentity.h"

namespace zundle2 {

#if !defined(_WIN32)
// The signals whose default action ends the process and that a handler can
// catch (the ones the program turns into a clean end), held off while a
// temporary name and its record change together.
extern const int kEndingSignals[];
extern const size_t kEndingSignalCount;
#endif

class OutputFile {
public:
    // Told of a temporary output name while one exists, with the signals
    // that end a process held off, so that a signal handler can remove it
    // (only where nameless files cannot be made).
    struct NameWatch {
        virtual void named(const char* path) = 0;
        virtual void unnamed() = 0;

    protected:
        ~NameWatch() = default;
    };

    explicit OutputFile(NameWatch* watch = nullptr) : watch(watch) {}
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Prepares the output for `name`; false, with errno, when it cannot be
    // made (EEXIST for a name that holds a file, unless `mayReplace`).
    // Nothing under the name changes yet.
    bool open(const char* name, bool mayReplace = true);

    std::FILE* file() const { return stream; }
    // The name held a file (or a link) before the run.
    bool existed() const { return existedBefore; }
    // Bytes written go straight to their destination (standard output, a
    // device, a pipe): nothing can take them back.
    bool direct() const { return kind == Kind::direct; }

    // Completes a run whose output is kept: the last bytes out, the
    // attributes of `input` (a new file only), sync, and the name. False,
    // with errno, when that fails; the name then holds what it held before.
    bool commit(const FileId& input);

    // Drops what the run wrote; the name holds what it held before.
    void discard();

private:
    enum class Kind { none, direct, nameless, temporaryName, spooled };

    bool openDirect(const char* name, bool* regular);
    bool openNew();
    bool openSpooled(const char* name);
    bool linkIn();
    bool copyIntoTarget();
    void removeTemporaryName();

    NameWatch* watch;
    Kind kind = Kind::none;
    std::FILE* stream = nullptr;
    bool existedBefore = false;
    bool replace = true;   // an existing name may be replaced
    std::string folder;    // the output's folder, and its name in it
    std::string base;
    std::string tempPath;  // the temporary name, while it exists
    int folderFd = -1;
    int targetFd = -1;     // a spooled run's output, opened at the start
};

}  // namespace zundle2
