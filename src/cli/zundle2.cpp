// zundle2.cpp - the zundle2 command line: zundle2 c|d input output.
// Parses the arguments, prints the console lines and errors (and, on a
// terminal, the progress line of a long run) and picks the exit status. The
// run between the two files, with its whole-or-nothing output, is the
// library's (FileRun.h, OutputFile.h), and a signal's clean-up is
// SignalCleanup.h's; this file only says what happened.
// When the output is standard output, the console lines go to standard
// error, so that standard output carries only the data.
#define _FILE_OFFSET_BITS 64  // inputs past 2 GiB are measured, not misread

#include <zundle2/zundle2.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/EnvironmentOptions.h"
#include "cli/Progress.h"
#include "cli/SignalCleanup.h"
#include "coder/Predictor.h"
#include "files/FileIdentity.h"
#include "files/FileRun.h"


namespace {

// Where the banner, the compressing/decompressing line, the ratio, "ARI
// ERROR!" and "finished" go: standard output, unless it is the output file.
std::FILE* g_console = stdout;

const char kUsage[] =
    "usage: zundle2 command input output\n"
    "commands:\n"
    "  c = compress\n"
    "  d = decompress\n";

void report(const char* name, const std::string& reason) {
    std::fprintf(stderr, "zundle2: %s: %s\n", name, reason.c_str());
}

// `modelLength`: the length that sized the model, if known (for noMemory).
std::string reasonFor(zundle2::Status status, int systemError,
                      const uint64_t* modelLength = nullptr) {
    using zundle2::Status;
    const bool systemText = status == Status::readError || status == Status::writeError;
    if (systemText && systemError != 0) return std::strerror(systemError);
    if (status == Status::noMemory && modelLength && *modelLength > zundle2::kCompactLength)
        return "cannot obtain " + std::to_string(zundle2::kModelMemory) +
               " bytes of memory for the model";
    std::string reason = zundle2::describe(status);
    if (status == Status::tempFileError && systemError != 0)
        reason += std::string(": ") + std::strerror(systemError);
    return reason;
}

// Says what a failed decode left under the output's name.
void reportDamagedOutput(const char* outName, const zundle2::FileRunReport& r,
                         uint64_t bytesOut) {
    if (r.outputDirect) {
        if (bytesOut > 0)
            report(outName, "received the " + std::to_string(bytesOut) +
                                " bytes decoded; they are not a sound result");
    } else if (r.outputExisted) {
        report(outName,
               "left as it was; the decoded bytes were not kept (decode to standard output, "
               "or to a new name, to recover what the file still holds)");
    }
}

// Runs one compression or decompression with the options that the
// environment set and returns the exit status.
int run(zundle2::Direction direction, const char* inName, const char* outName,
        const zundle2::Options& environment) {
    using zundle2::Status;
    zundle2::ProgressLine progress(stderr);
    zundle2::Options options = environment;
    options.progress = [&progress](uint64_t done, uint64_t total) { progress.update(done, total); };
    zundle2::Details details;
    zundle2::FileRunReport r;
    Status status = zundle2::runFiles(direction, inName, outName, options, &details, &r,
                                      zundle2::signalCleanup());
    progress.clear();
    const bool compressing = direction == zundle2::Direction::compress;
    switch (status) {
        case Status::cannotOpenInput:
            // A folder cannot be opened as a file; the system's own line
            // (perror) for every other reason.
            if (details.systemError == EISDIR) {
                report(inName, std::strerror(EISDIR));
            } else {
                errno = details.systemError;
                std::perror(inName);
            }
            return 1;
        case Status::cannotOpenOutput:
            errno = details.systemError;
            std::perror(outName);
            return 1;
        case Status::sameFile:
            report(outName, zundle2::describe(status));
            return 1;
        case Status::ok:
        case Status::inputGrew:
        case Status::trailerMismatch:
        case Status::checksumMismatch:
        case Status::truncated:
            break;
        default: {
            const uint64_t* length = r.lengthKnown ? &r.length : nullptr;
            report(status == Status::writeError ? outName : inName,
                   reasonFor(status, details.systemError, length));
            return 1;
        }
    }
    if (compressing)
        std::fprintf(g_console, "ratio = %.2f\n",
                     zundle2::ratio(details.bytesIn, details.bytesOut));
    if (status == Status::inputGrew)
        report(inName, reasonFor(status, 0) + "; only its first " +
                           std::to_string(details.bytesIn) + " bytes were compressed");
    // A damaged or cut file must not pass for a sound one: the console line
    // of the first versions, the reason on standard error, and what became of
    // the output.
    if (status == Status::trailerMismatch || status == Status::checksumMismatch ||
        status == Status::truncated) {
        std::fprintf(g_console, "ARI ERROR!\n");
        report(inName, reasonFor(status, 0));
        reportDamagedOutput(outName, r, details.bytesOut);
    }
    if (details.ignoredBytes > 0)
        report(inName, "ignored " + std::to_string(details.ignoredBytes) +
                           (details.ignoredBytes == 1 ? " byte" : " bytes") +
                           " after the last member");
    // A cut file did not reach the end of its data.
    if (status != Status::truncated) std::fprintf(g_console, "finished\n");
    return status == Status::ok ? 0 : 1;
}

// The command letter as it is printed: itself when it is printable, else as
// an escape (an empty command word is \x00), so that no control byte
// reaches the terminal.
std::string visible(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string(1, c);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(u));
    return escaped;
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
    zundle2::catchEndingSignals();
    if (argc == 4 && zundle2::isStandardOutput(argv[3])) g_console = stderr;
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
        return run(zundle2::Direction::compress, inName, outName, environment);
    }
    if (command == 'd') {
        std::fprintf(g_console, "decompressing %s...\n", inName);
        return run(zundle2::Direction::decompress, inName, outName, environment);
    }
    std::fprintf(stderr, "unknown command: %s\n", visible(command).c_str());
    return 1;
}
