// zun2.cpp - the zundle2 codec with the command line of xz and zstd:
//   zun2 [OPTION]... [FILE]...
// Compresses by default (FILE -> FILE.zun2), -d decompresses (FILE.zun2 ->
// FILE); with no FILE, or "-", it is a filter from standard input to
// standard output, as tar -I and pipes use it. The input is kept; an
// existing output is refused without -f. Each file is written whole or not
// at all, by the same code as the zundle2 program (FileRun.h). Statuses as
// xz's: 0 success, 1 error, 2 warning; of several files, the worst.
#define _FILE_OFFSET_BITS 64

#include <zundle2/zundle2.h>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/EnvironmentOptions.h"
#include "files/FileIdentity.h"
#include "files/FileRun.h"
#include "cli/Progress.h"

namespace {

const char kSuffix[] = ".zun2";

const char kUsage[] =
    "Usage: zun2 [OPTION]... [FILE]...\n"
    "Compress FILEs with zundle2's context-mixing model (FILE -> FILE.zun2),\n"
    "or decompress them with -d. With no FILE, or when FILE is -, read standard\n"
    "input and write standard output.\n"
    "\n"
    "  -z, --compress      compress (the default)\n"
    "  -d, --decompress    decompress (unzun2 is zun2 -d, zun2cat is zun2 -dc)\n"
    "  -t, --test          decompress and check, writing nothing\n"
    "  -l, --list          list the sizes and ratio of .zun2 files\n"
    "  -c, --stdout        write to standard output; keep the input\n"
    "  -o, --output=FILE   write the output of the one input to FILE\n"
    "  -k, --keep          keep the input (the default)\n"
    "      --rm            remove the input after success\n"
    "  -f, --force         replace existing outputs; write compressed data to a\n"
    "                      terminal\n"
    "  -T, --threads=N     use up to N threads (0 = automatic); overrides\n"
    "                      ZUNDLE2_THREADS\n"
    "      --member-size=SIZE  split inputs longer than SIZE bytes (K, M, G: powers\n"
    "                      of 1024) into members coded at the same time; overrides\n"
    "                      ZUNDLE2_MEMBER_SIZE\n"
    "      --check         write a CRC-32C of the data (as ZUNDLE2_CHECK=1)\n"
    "  -q, --quiet         print no warnings\n"
    "  -v, --verbose       print a summary for each file\n"
    "      --progress      show progress on standard error even when it is not\n"
    "                      a terminal; --no-progress never shows it\n"
    "  -r, --recursive     operate on the files in folders\n"
    "  -1 ... -9           accepted and ignored: there is one model\n"
    "  -h, --help          print this help and exit\n"
    "  -V, --version       print the version and exit\n"
    "\n"
    "Compressed files are named with the suffix .zun2. Exit status: 0 success,\n"
    "1 error, 2 warning.\n";

enum class Mode { compress, decompress, test, list };

struct Settings {
    Mode mode = Mode::compress;
    bool toStdout = false;
    bool force = false;
    bool removeInput = false;
    bool quiet = false;
    bool verbose = false;
    bool recursive = false;
    int progress = -1;  // -1: on a terminal, 0: never, 1: always
    zundle2::Options coding;  // threads, member size and checksum
    bool threadsSet = false;
    std::string output;  // -o
};

std::string g_program = "zun2";

void warn(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", g_program.c_str(), name.c_str(), reason.c_str());
}

bool endsWith(const std::string& s, const char* tail) {
    const size_t k = std::strlen(tail);
    return s.size() >= k && s.compare(s.size() - k, k, tail) == 0;
}

bool parseCount(const char* text, uint32_t* value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n > 1024 || text[0] == '-') return false;
    *value = uint32_t(n);
    return true;
}

// Sizes as xz and zstd print them: bytes below 1 KiB, then KiB, MiB, GiB.
std::string humanSize(uint64_t n) {
    char buf[32];
    if (n < 1024) {
        std::snprintf(buf, sizeof buf, "%llu B", (unsigned long long)n);
    } else {
        const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
        double v = double(n) / 1024.0;
        int u = 0;
        while (v >= 1024.0 && u < 3) {
            v /= 1024.0;
            ++u;
        }
        std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    }
    return buf;
}

std::string percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "---";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f%%", 100.0 * double(part) / double(whole));
    return buf;
}

// What the headers of a compressed file say without decoding: its members.
// Marked members carry their coded length, so they are walked; a member
// without a mark ends the walk, since only decoding finds where it ends
// (files joined after it are found by -t, not counted here).
struct Listing {
    uint64_t members = 0;
    uint64_t length = 0;  // uncompressed bytes of the members counted
    uint64_t size = 0;    // the file's size
};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool readListing(const std::string& name, Listing* l, std::string* why) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    const zundle2::FileId id = zundle2::idOf(f);
    *l = Listing{};
    l->size = id.size;
    bool ok = id.regular && id.size >= 12;
    uint64_t at = 0;
    while (ok && at + 12 <= id.size) {
        uint8_t h[16];
        if (fseeko(f, off_t(at), SEEK_SET) != 0 || std::fread(h, 1, 4, f) != 4) {
            ok = false;
            break;
        }
        const uint32_t field = le32(h);
        if (!(field & 0x80000000u)) {
            ++l->members;
            l->length += field;
            break;
        }
        if (std::fread(h + 4, 1, 12, f) != 12) {
            ok = false;
            break;
        }
        const uint64_t coded = uint64_t(le32(h + 4)) | uint64_t(le32(h + 8)) << 32;
        if (coded < 4 || coded > id.size || at + 20 + coded > id.size) {
            ok = false;
            break;
        }
        ++l->members;
        l->length += field & 0x7FFFFFFFu;
        at += 20 + coded;
    }
    std::fclose(f);
    if (!ok || l->members == 0) {
        *why = zundle2::describe(zundle2::Status::notCompressed);
        return false;
    }
    return true;
}

class Runner {
public:
    explicit Runner(const Settings& s) : s(s) {}

    int status() const { return worst; }

    void list(const std::vector<std::string>& files) {
        std::printf("%7s  %12s  %14s  %7s  %s\n", "Members", "Compressed", "Uncompressed",
                    "Ratio", "Filename");
        uint64_t totalIn = 0, totalOut = 0, totalMembers = 0;
        int count = 0;
        for (const std::string& name : files) {
            Listing l;
            std::string why;
            if (name == "-") {
                fail(name, "--list does not work on standard input");
                continue;
            }
            if (!readListing(name, &l, &why)) {
                fail(name, why);
                continue;
            }
            std::printf("%7llu  %12s  %14s  %7s  %s\n", (unsigned long long)l.members,
                        humanSize(l.size).c_str(), humanSize(l.length).c_str(),
                        percent(l.size, l.length).c_str(), name.c_str());
            totalIn += l.length;
            totalOut += l.size;
            totalMembers += l.members;
            ++count;
        }
        if (count > 1)
            std::printf("%7llu  %12s  %14s  %7s  %s\n", (unsigned long long)totalMembers,
                        humanSize(totalOut).c_str(), humanSize(totalIn).c_str(),
                        percent(totalOut, totalIn).c_str(), "(totals)");
    }

    void run(const std::string& name) {
        if (name == "-") return filter();
        struct stat st;
        if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (!s.recursive) return fail(name, "Is a directory, skipping (use -r)");
            return walk(name);
        }
        if (s.mode == Mode::test) return test(name);
        const bool compressing = s.mode == Mode::compress;
        std::string out;
        if (s.toStdout) {
            out = "/dev/stdout";
        } else if (!s.output.empty()) {
            out = s.output;
        } else if (compressing) {
            if (endsWith(name, kSuffix)) return fail(name, "already has the .zun2 suffix, skipping");
            out = name + kSuffix;
        } else {
            if (!endsWith(name, kSuffix) || name.size() == std::strlen(kSuffix) ||
                endsWith(name, "/.zun2"))
                return fail(name, "unknown suffix (not .zun2), skipping; use -o or -c");
            out = name.substr(0, name.size() - std::strlen(kSuffix));
        }
        if (s.toStdout && compressing && isatty(1) && !s.force)
            return fail("(stdout)", "compressed data will not be written to a terminal (use -f)");
        code(name, out);
    }

private:
    void fail(const std::string& name, const std::string& reason, int status = 1) {
        if (status == 1 || !s.quiet) warn(name, reason);
        if (status > worst) worst = status;
    }

    zundle2::Options options(zundle2::ProgressLine& line) const {
        zundle2::Options o = s.coding;
        if (s.progress != 0)
            o.progress = [&line](uint64_t done, uint64_t total) { line.update(done, total); };
        return o;
    }

    // Bytes after the last member that cannot begin one: a warning.
    void ignored(const std::string& name, const zundle2::Details& d) {
        if (d.ignoredBytes > 0)
            fail(name, "ignored " + std::to_string(d.ignoredBytes) +
                           (d.ignoredBytes == 1 ? " byte" : " bytes") + " after the last member",
                 2);
    }

    void summary(const std::string& in, const std::string& out, const zundle2::Details& d,
                 double seconds) {
        if (!s.verbose) return;
        const bool compressing = s.mode == Mode::compress;
        const uint64_t plain = compressing ? d.bytesIn : d.bytesOut;
        const uint64_t packed = compressing ? d.bytesOut : d.bytesIn;
        std::fprintf(stderr, "%s : %s (%s => %s, %s) %.2f s, %.2f MB/s\n", in.c_str(),
                     percent(packed, plain).c_str(), humanSize(compressing ? plain : packed).c_str(),
                     humanSize(compressing ? packed : plain).c_str(), out.c_str(), seconds,
                     seconds > 0 ? double(plain) / 1e6 / seconds : 0.0);
    }

    void code(const std::string& in, const std::string& out) {
        using zundle2::Status;
        zundle2::ProgressLine line(stderr, s.progress == 1);
        const auto start = std::chrono::steady_clock::now();
        zundle2::Details d;
        const zundle2::Direction direction = s.mode == Mode::compress
                                                 ? zundle2::Direction::compress
                                                 : zundle2::Direction::decompress;
        const Status status = zundle2::runFiles(direction, in.c_str(), out.c_str(),
                                                options(line), &d, nullptr, nullptr,
                                                s.force || s.toStdout);
        line.clear();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status == Status::ok) {
            ignored(in, d);
            summary(in, s.toStdout ? "(stdout)" : out, d, seconds);
            if (s.removeInput && !s.toStdout && std::remove(in.c_str()) != 0)
                fail(in, std::string("cannot remove the input: ") + std::strerror(errno));
            return;
        }
        report(status, d, in, out);
    }

    void report(zundle2::Status status, const zundle2::Details& d, const std::string& in,
                const std::string& out) {
        using zundle2::Status;
        switch (status) {
            case Status::cannotOpenInput:
                return fail(in, std::strerror(d.systemError));
            case Status::cannotOpenOutput:
                if (d.systemError == EEXIST)
                    return fail(out, "already exists; use -f to replace it");
                return fail(out, std::strerror(d.systemError));
            case Status::sameFile:
            case Status::writeError:
            case Status::tempFileError:
                return fail(out, d.systemError && status != Status::sameFile
                                     ? std::string(zundle2::describe(status)) + ": " +
                                           std::strerror(d.systemError)
                                     : zundle2::describe(status));
            default:
                return fail(in, d.systemError ? std::string(zundle2::describe(status)) + ": " +
                                                    std::strerror(d.systemError)
                                              : zundle2::describe(status));
        }
    }

    // Decodes and checks, writing nothing.
    void test(const std::string& name) {
        std::FILE* in = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
        if (!in) return fail(name, std::strerror(errno));
        zundle2::ProgressLine line(stderr, s.progress == 1);
        zundle2::Details d;
        const zundle2::Status status = zundle2::decompress(
            [in](uint8_t* buf, size_t size) -> std::ptrdiff_t {
                const size_t k = std::fread(buf, 1, size, in);
                return k == 0 && std::ferror(in) ? -1 : std::ptrdiff_t(k);
            },
            [](const uint8_t*, size_t) { return true; }, options(line), &d);
        line.clear();
        if (in != stdin) std::fclose(in);
        if (status != zundle2::Status::ok) return report(status, d, name, name);
        ignored(name, d);
        if (s.verbose)
            std::fprintf(stderr, "%s : OK (%s)\n", name.c_str(), humanSize(d.bytesOut).c_str());
    }

    // Standard input to standard output, as a filter.
    void filter() {
        const bool compressing = s.mode == Mode::compress;
        if (s.mode == Mode::test) return test("-");
        if (!compressing && isatty(0) && !s.force)
            return fail("(stdin)", "compressed data will not be read from a terminal (use -f)");
        if (compressing && isatty(1) && !s.force && s.output.empty())
            return fail("(stdout)", "compressed data will not be written to a terminal (use -f)");
        if (!s.output.empty()) {
            // -o with standard input: a file, whole or not at all.
            return code("/dev/stdin", s.output);
        }
        zundle2::ProgressLine line(stderr, s.progress == 1);
        zundle2::Details d;
        const auto start = std::chrono::steady_clock::now();
        const zundle2::Status status = compressing
                                           ? zundle2::compress(stdin, stdout, options(line), &d)
                                           : zundle2::decompress(stdin, stdout, options(line), &d);
        line.clear();
        if (std::fflush(stdout) != 0 && status == zundle2::Status::ok)
            return fail("(stdout)", std::strerror(errno));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status == zundle2::Status::ok) {
            ignored("(stdin)", d);
            return summary("(stdin)", "(stdout)", d, seconds);
        }
        report(status, d, "(stdin)", "(stdout)");
    }

    void walk(const std::string& folder);

    const Settings& s;
    int worst = 0;
};

}  // namespace

#include <dirent.h>

namespace {

void Runner::walk(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return fail(folder, std::strerror(errno));
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    for (const std::string& n : names) {
        const std::string path = folder + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            walk(path);
        } else if (S_ISREG(st.st_mode)) {
            const bool packed = endsWith(path, kSuffix);
            if ((s.mode == Mode::compress) != packed) run(path);
        }
    }
}

std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    Settings s;
    const std::string invoked = baseName(argv[0]);
    if (invoked == "unzun2") s.mode = Mode::decompress;
    if (invoked == "zun2cat") {
        s.mode = Mode::decompress;
        s.toStdout = true;
    }
    enum { kRm = 256, kProgress, kNoProgress, kMemberSize, kCheck };
    static const option longOptions[] = {
        {"compress", no_argument, nullptr, 'z'},   {"decompress", no_argument, nullptr, 'd'},
        {"uncompress", no_argument, nullptr, 'd'}, {"test", no_argument, nullptr, 't'},
        {"list", no_argument, nullptr, 'l'},       {"stdout", no_argument, nullptr, 'c'},
        {"to-stdout", no_argument, nullptr, 'c'},  {"output", required_argument, nullptr, 'o'},
        {"keep", no_argument, nullptr, 'k'},       {"rm", no_argument, nullptr, kRm},
        {"force", no_argument, nullptr, 'f'},      {"threads", required_argument, nullptr, 'T'},
        {"quiet", no_argument, nullptr, 'q'},      {"verbose", no_argument, nullptr, 'v'},
        {"progress", no_argument, nullptr, kProgress},
        {"no-progress", no_argument, nullptr, kNoProgress},
        {"member-size", required_argument, nullptr, kMemberSize},
        {"check", no_argument, nullptr, kCheck},
        {"recursive", no_argument, nullptr, 'r'},  {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},    {nullptr, 0, nullptr, 0},
    };
    // The environment first (ZUNDLE2_THREADS, ZUNDLE2_CHECK,
    // ZUNDLE2_MEMBER_SIZE); the options override it.
    std::string envError;
    if (!zundle2::optionsFromEnvironment(s.coding, &envError)) {
        std::fprintf(stderr, "zun2: %s\n", envError.c_str());
        return 1;
    }
    const uint32_t environmentThreads = s.coding.threads;
    uint64_t memberSize = 0;
    bool check = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":zdtlco:kfT:qvrhV123456789", longOptions,
                                 nullptr)) != -1;) {
        switch (c) {
            case 'z': s.mode = Mode::compress; break;
            case 'd': s.mode = Mode::decompress; break;
            case 't': s.mode = Mode::test; break;
            case 'l': s.mode = Mode::list; break;
            case 'c': s.toStdout = true; break;
            case 'o': s.output = optarg; break;
            case 'k': s.removeInput = false; break;
            case kRm: s.removeInput = true; break;
            case 'f': s.force = true; break;
            case 'T':
                if (!parseCount(optarg, &s.coding.threads)) {
                    std::fprintf(stderr, "zun2: --threads: \"%s\" is not a number of threads "
                                         "from 0 to 1024 (0 = automatic)\n", optarg);
                    return 1;
                }
                s.threadsSet = true;
                break;
            case 'q': s.quiet = true; break;
            case 'v': s.verbose = true; break;
            case kMemberSize: {
                uint64_t size = 0;
                if (!zundle2::parseMemberSize(optarg, &size)) {
                    std::fprintf(stderr, "zun2: --member-size: \"%s\" is not a member size from "
                                         "1 to 2147483647 bytes (K, M, G: powers of 1024)\n", optarg);
                    return 1;
                }
                memberSize = size;
                break;
            }
            case kCheck: check = true; break;
            case kProgress: s.progress = 1; break;
            case kNoProgress: s.progress = 0; break;
            case 'r': s.recursive = true; break;
            case 'h': std::fputs(kUsage, stdout); return 0;
            case 'V':
                std::printf("zun2 (zundle2) %s\n", ZUNDLE2_VERSION_STRING);
                return 0;
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
            case '9':
                break;
            case ':':
                std::fprintf(stderr, "zun2: option requires an argument: %s\n", argv[optind - 1]);
                std::fprintf(stderr, "Try 'zun2 --help' for more information.\n");
                return 1;
            default:
                std::fprintf(stderr, "zun2: unknown option: %s\n", argv[optind - 1]);
                std::fprintf(stderr, "Try 'zun2 --help' for more information.\n");
                return 1;
        }
    }
    if (!s.threadsSet) s.coding.threads = environmentThreads;
    if (memberSize) s.coding.memberSize = memberSize;
    if (check) s.coding.checksum = true;
    std::vector<std::string> files(argv + optind, argv + argc);
    if (files.empty()) files.push_back("-");
    if (!s.output.empty() && (files.size() != 1 || s.toStdout)) {
        std::fprintf(stderr, "zun2: -o names the output of one input, without -c\n");
        return 1;
    }
    Runner runner(s);
    if (s.mode == Mode::list) {
        runner.list(files);
    } else {
        for (const std::string& f : files) runner.run(f);
    }
    return runner.status();
}
