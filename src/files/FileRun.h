// FileRun.h - one compression or decompression between two named files, as
// the command line and the path functions of the interfaces run it: the
// input opened and checked, a pipe's data spooled, the output made whole or
// not at all (OutputFile.h), and what a failed run may keep.
#pragma once

#include <cstdint>

#include <zundle2/zundle2.h>

#include "files/OutputFile.h"

namespace zundle2 {

enum class Direction { compress, decompress };

// What the caller of runFiles may want to say about the run beyond its
// Status (the command line's messages).
struct FileRunReport {
    bool outputExisted = false;  // the output name held a file before the run
    bool outputDirect = false;   // standard output, a device or a pipe
    // `length` is the input's length (compressing), or the one that sized
    // the largest model (a decode that ran out of memory).
    bool lengthKnown = false;
    uint64_t length = 0;
};

// Runs one compression or decompression from the file `inName` to the file
// `outName`. Damaged or cut compressed data keeps its decoded bytes only
// under a name that held nothing before the run; an existing file is then
// left exactly as it was. `watch` (may be null) is told of temporary names.
// Without `mayReplace`, an output name that holds a file is refused
// (cannotOpenOutput, EEXIST).
Status runFiles(Direction direction, const char* inName, const char* outName,
                const Options& options, Details* details, FileRunReport* report = nullptr,
                OutputFile::NameWatch* watch = nullptr, bool mayReplace = true);

}  // namespace zundle2
