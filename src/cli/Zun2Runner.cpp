// Zun2Runner.cpp - see Zun2Runner.h.
#define _FILE_OFFSET_BITS 64

#include "cli/Zun2Runner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/Progress.h"
#include "cli/SignalCleanup.h"
#include "cli/Units.h"
#include "files/FileRun.h"

namespace zundle2 {
namespace {

// A tail longer than the name is ruled out first, because the subtraction is unsigned and would
// wrap round: for "a" and ".zun2", 1 - 5 is a huge position, not a negative one.
bool endsWith(const std::string& s, const char* tail) {
    const size_t k = std::strlen(tail);
    return s.size() >= k && s.compare(s.size() - k, k, tail) == 0;
}

}  // namespace

// Settles the output name, or picks another path (filter, walk, test), before code() does the
// work. Each refusal goes to the outcome and returns, so the caller's loop carries on with the
// next name.
void Zun2Runner::run(const std::string& name) {
    if (name == "-") return filter();
    struct stat st;
    // stat follows links, so a link to a folder given by name is walked. A name that stat cannot
    // find is not reported here; it falls through, and the later attempt to open it gives the
    // reason.
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!s.recursive) return outcome.fail(name, "Is a directory, skipping (use -r)");
        return walk(name);
    }
    // Testing comes before the naming rules because it has no output, so a file without the suffix
    // can be tested too.
    if (s.mode == Zun2Mode::test) return test(name);
    const bool compressing = s.mode == Zun2Mode::compress;
    std::string out;
    if (s.toStdout) {
        out = "/dev/stdout";
    } else if (!s.output.empty()) {
        out = s.output;
    } else if (compressing) {
        if (endsWith(name, kZun2Suffix)) return outcome.fail(name, "already has the .zun2 suffix, skipping");
        out = name + kZun2Suffix;
    } else {
        // A name that is nothing but the suffix is refused as well: "docs/.zun2" would leave
        // "docs/", which names no file.
        if (!endsWith(name, kZun2Suffix) || name.size() == std::strlen(kZun2Suffix) ||
            endsWith(name, "/.zun2"))
            return outcome.fail(name, "unknown suffix (not .zun2), skipping; use -o or -c");
        // For "a.txt.zun2", 10 characters less 5 leaves "a.txt".
        out = name.substr(0, name.size() - std::strlen(kZun2Suffix));
    }
    if (s.toStdout && compressing && isatty(1) && !s.force)
        return outcome.fail("(stdout)", "compressed data will not be written to a terminal (use -f)");
    code(name, out);
}

// Copies the coding options and adds the progress callback, unless progress is 0. The callback
// holds a reference to `line`, so the line must outlive the run that uses these options.
Options Zun2Runner::options(ProgressLine& line) const {
    Options o = s.coding;
    if (s.progress != 0)
        o.progress = [&line](uint64_t done, uint64_t total) { line.update(done, total); };
    return o;
}

// Bytes after the last member that cannot begin one: a warning.
void Zun2Runner::ignored(const std::string& name, const Details& d) {
    // Status 2 makes this a warning: with -q it is not printed, but it still counts towards the
    // exit status.
    if (d.ignoredBytes > 0)
        outcome.fail(name, "ignored " + std::to_string(d.ignoredBytes) +
                       (d.ignoredBytes == 1 ? " byte" : " bytes") + " after the last member",
             2);
}

void Zun2Runner::summary(const std::string& in, const std::string& out, const Details& d,
             double seconds) {
    if (!s.verbose) return;
    const bool compressing = s.mode == Zun2Mode::compress;
    // Ratio and speed are both based on the uncompressed side, whichever way the run went.
    // Compressing 1,000,000 bytes to 250,000 in 2 s, or decompressing them back in 2 s, both give
    // 0.50 MB/s.
    const uint64_t plain = compressing ? d.bytesIn : d.bytesOut;
    const uint64_t packed = compressing ? d.bytesOut : d.bytesIn;
    std::fprintf(stderr, "%s : %s (%s => %s, %s) %.2f s, %.2f MB/s\n", in.c_str(),
                 percent(packed, plain).c_str(), humanSize(compressing ? plain : packed).c_str(),
                 humanSize(compressing ? packed : plain).c_str(), out.c_str(), seconds,
                 seconds > 0 ? double(plain) / 1e6 / seconds : 0.0);
}

// Runs one named input into one named output and times it. The input is removed only after a run
// that ended ok, and not when the data went to standard output.
void Zun2Runner::code(const std::string& in, const std::string& out) {
    ProgressLine line(stderr, s.progress == 1);
    const auto start = std::chrono::steady_clock::now();
    Details d;
    const Direction direction = s.mode == Zun2Mode::compress
                                             ? Direction::compress
                                             : Direction::decompress;
    // The last argument lets an existing output be used. It is set with -c too, since /dev/stdout
    // is already there and would otherwise need -f.
    const Status status = runFiles(direction, in.c_str(), out.c_str(),
                                            options(line), &d, nullptr, signalCleanup(),
                                            s.force || s.toStdout);
    // Cleared before anything else is printed, since the messages and the summary share standard
    // error with the progress line.
    line.clear();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status == Status::ok) {
        ignored(in, d);
        summary(in, s.toStdout ? "(stdout)" : out, d, seconds);
        if (s.removeInput && !s.toStdout && std::remove(in.c_str()) != 0)
            outcome.fail(in, std::string("cannot remove the input: ") + std::strerror(errno));
        return;
    }
    report(status, d, in, out);
}

// Chooses which file a failure is blamed on: trouble with opening, writing or identity of the
// output names `out`, and the rest names `in`. The system's reason is added when there is one.
void Zun2Runner::report(Status status, const Details& d, const std::string& in,
            const std::string& out) {
    switch (status) {
        case Status::cannotOpenInput:
            return outcome.fail(in, std::strerror(d.systemError));
        case Status::cannotOpenOutput:
            // EEXIST means the run declined to replace a file, so the message names the option
            // that allows it.
            if (d.systemError == EEXIST)
                return outcome.fail(out, "already exists; use -f to replace it");
            return outcome.fail(out, std::strerror(d.systemError));
        case Status::sameFile:
        case Status::writeError:
        case Status::tempFileError:
            return outcome.fail(out, d.systemError && status != Status::sameFile
                                 ? std::string(describe(status)) + ": " +
                                       std::strerror(d.systemError)
                                 : describe(status));
        default:
            return outcome.fail(in, d.systemError ? std::string(describe(status)) + ": " +
                                                std::strerror(d.systemError)
                                          : describe(status));
    }
}

// Decodes and checks, writing nothing.
void Zun2Runner::test(const std::string& name) {
    std::FILE* in = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (!in) return outcome.fail(name, std::strerror(errno));
    ProgressLine line(stderr, s.progress == 1);
    Details d;
    const Status status = decompress(
        [in](uint8_t* buf, size_t size) -> std::ptrdiff_t {
            const size_t k = std::fread(buf, 1, size, in);
            // The reader returns -1 for an error and 0 for the end of the data. Bytes that arrived
            // before an error are handed on first, and only an empty read is checked for failure.
            return k == 0 && std::ferror(in) ? -1 : std::ptrdiff_t(k);
        },
        [](const uint8_t*, size_t) { return true; }, options(line), &d);
    line.clear();
    if (in != stdin) std::fclose(in);
    // There is no output file here, so the same name serves for both sides of the report.
    if (status != Status::ok) return report(status, d, name, name);
    ignored(name, d);
    if (s.verbose)
        std::fprintf(stderr, "%s : OK (%s)\n", name.c_str(), humanSize(d.bytesOut).c_str());
}

// Standard input to standard output, as a filter.
void Zun2Runner::filter() {
    const bool compressing = s.mode == Zun2Mode::compress;
    if (s.mode == Zun2Mode::test) return test("-");
    if (!compressing && isatty(0) && !s.force)
        return outcome.fail("(stdin)", "compressed data will not be read from a terminal (use -f)");
    // With -o the compressed data goes to a file, so a terminal on standard output does not matter
    // then.
    if (compressing && isatty(1) && !s.force && s.output.empty())
        return outcome.fail("(stdout)", "compressed data will not be written to a terminal (use -f)");
    if (!s.output.empty()) {
        // -o with standard input: a file, whole or not at all.
        return code("/dev/stdin", s.output);
    }
    ProgressLine line(stderr, s.progress == 1);
    Details d;
    const auto start = std::chrono::steady_clock::now();
    const Status status = compressing
                                       ? compress(stdin, stdout, options(line), &d)
                                       : decompress(stdin, stdout, options(line), &d);
    line.clear();
    // Output may still sit in the stdio buffer, so a full disk can show up only at this flush, and
    // success must not be declared before it. The flush comes first in the condition so that it
    // also runs after a failed run, whose own status is then reported below.
    if (std::fflush(stdout) != 0 && status == Status::ok)
        return outcome.fail("(stdout)", std::strerror(errno));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status == Status::ok) {
        ignored("(stdin)", d);
        return summary("(stdin)", "(stdout)", d, seconds);
    }
    report(status, d, "(stdin)", "(stdout)");
}

// Handles the files below a folder, going into subfolders by calling itself.
void Zun2Runner::walk(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return outcome.fail(folder, std::strerror(errno));
    // The names are gathered and the folder closed before any file is handled, so outputs created
    // or inputs removed meanwhile do not disturb the reading, and deep trees do not hold a folder
    // open per level.
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    for (const std::string& n : names) {
        const std::string path = folder + "/" + n;
        struct stat st;
        // lstat does not follow links, so links inside a folder are skipped, which keeps a link to
        // a parent folder from causing an endless walk. An entry that can no longer be examined is
        // skipped without a message.
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            walk(path);
        } else if (S_ISREG(st.st_mode)) {
            const bool packed = endsWith(path, kZun2Suffix);
            // Compressing takes files without the suffix, and the other modes take files with it.
            // When compressing, "a.txt" gives true != false and is run, while "a.txt.zun2" gives
            // true != true and is passed over without run()'s complaint about the suffix.
            if ((s.mode == Zun2Mode::compress) != packed) run(path);
        }
    }
}

}  // namespace zundle2
