// FileRun.cpp - a run between two named files (see FileRun.h).
#define _FILE_OFFSET_BITS 64  // inputs past 2 GiB are measured, not misread

#include "files/FileRun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "members/Members.h"
#include "streams/RandomAccess.h"

namespace zundle2 {
namespace {

// The length that sizes the largest model a compressed file needs, from
// its headers, read afresh by its name; false when it cannot be read (a
// pipe, a file too short to hold a header).
bool readModelLength(const char* name, uint64_t* length) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    MemberListing listing;
    if (idOf(f).regular) {
        SeekingFileAccess in(f);
        listMembers(in, &listing);
    }
    std::fclose(f);
    *length = listing.largest;
    return listing.largest > 0 || listing.members > 0;
}

Status failWith(Details* details, Status status, int systemError, uint64_t bytesIn = 0) {
    if (details) *details = Details{bytesIn, 0, systemError};
    return status;
}

}  // namespace

Status runFiles(Direction direction, const char* inName, const char* outName,
                const Options& options, Details* details, FileRunReport* report,
                OutputFile::NameWatch* watch, bool mayReplace) {
    FileRunReport unused;
    FileRunReport& r = report ? *report : unused;
    r = FileRunReport{};
    Details local;
    Details& d = details ? *details : local;
    d = Details{};

    std::FILE* in = std::fopen(inName, "rb");
    if (!in) return failWith(details, Status::cannotOpenInput, errno);
    const FileId inId = idOf(in);
    if (inId.directory) {
        std::fclose(in);
        return failWith(details, Status::cannotOpenInput, EISDIR);
    }
    // A pipe's data is spooled by the compressor itself, a member at a time.
    if (direction == Direction::compress) {
        r.length = inId.size;
        r.lengthKnown = inId.regular;
    }
    auto closeInput = [&] { std::fclose(in); };
    if (sameFile(inId, idOfName(outName))) {
        closeInput();
        return failWith(details, Status::sameFile, 0);
    }

    OutputFile output(watch);
    if (!output.open(outName, mayReplace)) {
        const int error = errno;
        closeInput();
        return failWith(details, Status::cannotOpenOutput, error);
    }
    r.outputExisted = output.existed();
    r.outputDirect = output.direct();
    Status status = direction == Direction::compress
                        ? compress(in, output.file(), options, &d)
                        : decompress(in, output.file(), options, &d);
    closeInput();
    if (direction == Direction::compress && !inId.regular) {
        r.length = d.bytesIn;  // a pipe's length is what was read of it
        r.lengthKnown = true;
    }
    // Only a decode that could not obtain its model's memory needs the
    // length that sized the model, for its message.
    if (direction == Direction::decompress && status == Status::noMemory)
        r.lengthKnown = readModelLength(inName, &r.length);
    // Kept: a complete file, and a valid file of the first bytes of an input
    // that grew; the bytes of a damaged or cut file only under a new name,
    // so that a failed run never replaces what the name held.
    const bool damaged = status == Status::trailerMismatch || status == Status::checksumMismatch ||
                         (status == Status::truncated && d.bytesOut > 0);
    const bool keep = status == Status::ok || status == Status::inputGrew ||
                      (damaged && !r.outputExisted);
    if (!keep) {
        output.discard();
    } else if (!output.commit(inId)) {
        d.systemError = errno;
        return Status::writeError;
    }
    return status;
}

namespace {

// The path functions promise not to throw: names are copied into strings.
Status runFilesNoThrow(Direction direction, const char* inPath, const char* outPath,
                       const Options& options, Details* details) {
    try {
        return runFiles(direction, inPath, outPath, options, details);
    } catch (const std::bad_alloc&) {
        return failWith(details, Status::noMemory, 0);
    }
}

}  // namespace

Status compressPath(const char* inPath, const char* outPath, const Options& options,
                    Details* details) {
    return runFilesNoThrow(Direction::compress, inPath, outPath, options, details);
}

Status decompressPath(const char* inPath, const char* outPath, const Options& options,
                      Details* details) {
    return runFilesNoThrow(Direction::decompress, inPath, outPath, options, details);
}

}  // namespace zundle2
