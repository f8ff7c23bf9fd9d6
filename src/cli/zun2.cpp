// zun2.cpp - the zundle2 codec with the command line of xz and zstd:
//   zun2 [OPTION]... [FILE]...
// Compresses by default (FILE -> FILE.zun2), -d decompresses (FILE.zun2 ->
// FILE); with no FILE, or "-", it is a filter from standard input to
// standard output, as tar -I and pipes use it. The input is kept; an
// existing output is refused without -f. Each file is written whole or not
// at all, by the same code as the zundle2 program (FileRun.h). This file
// reads the arguments and the environment into Zun2Settings; what is done
// with each FILE is Zun2Runner's, and -l is Zun2List's.
#define _FILE_OFFSET_BITS 64

#include <zundle2/zundle2.h>

#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/EnvironmentOptions.h"
#include "cli/SignalCleanup.h"
#include "cli/Zun2List.h"
#include "cli/Zun2Runner.h"
#include "cli/Zun2Settings.h"

namespace {

// An option is spelled out in several places that have to agree: this text, the long option table,
// the short option string and the switch in main.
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

// Reads a decimal count from 0 to 1024 and writes `value` only on success. The whole text must be
// the number, so "8x" and an empty text are refused.
bool parseCount(const char* text, uint32_t* value) {
    char* end = nullptr;
    // strtoul reports overflow through errno and does not reset it on success, so an old error
    // would otherwise look like a new one.
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    // strtoul accepts a minus sign and wraps the result into the unsigned range, so a leading one
    // is refused separately; "-0" would otherwise pass as 0.
    if (end == text || *end != '\0' || errno != 0 || n > 1024 || text[0] == '-') return false;
    *value = uint32_t(n);
    return true;
}

// The part after the last slash, or the whole path if it has none: "/usr/bin/unzun2" gives
// "unzun2".
std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

// Settings are built up in layers: first the name the program was called by, then the environment,
// then the options. Only when all of them are accepted is any file touched, so a mistake in the
// arguments leaves the files alone.
int main(int argc, char** argv) {
    // With these two signals ignored, writing to a closed pipe or past the file size limit fails
    // with an error that can be reported, where the default action would end the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    zundle2::catchEndingSignals();
    zundle2::Zun2Settings s;
    // The name sets only starting values, before the options are read, so a mode option still
    // wins: "unzun2 -z" compresses.
    const std::string invoked = baseName(argv[0]);
    if (invoked == "unzun2") s.mode = zundle2::Zun2Mode::decompress;
    if (invoked == "zun2cat") {
        s.mode = zundle2::Zun2Mode::decompress;
        s.toStdout = true;
    }
    // Codes for options that have no letter start at 256, above any character value, so they
    // cannot clash with the letters in the switch.
    enum { kRm = 256, kProgress, kNoProgress, kMemberSize, kCheck };
    // Long options with a letter return that letter and share its case, which is also how the
    // aliases work. The entry of nulls ends the table for getopt_long.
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
    // A bad value in the environment stops the program here, before any option is read, so even -h
    // is not reached.
    if (!zundle2::optionsFromEnvironment(s.coding, &envError)) {
        std::fprintf(stderr, "zun2: %s\n", envError.c_str());
        return 1;
    }
    const uint32_t environmentThreads = s.coding.threads;
    bool threadsSet = false;
    // Zero stands for "not given"; the value replaces the environment's member size only after the
    // loop, and only if it was set.
    uint64_t memberSize = 0;
    bool check = false;
    // Silences getopt's own messages, so that the ones below are the only ones printed.
    opterr = 0;
    // The leading colon makes a missing argument come back as ':' and not as '?', which keeps the
    // two errors apart. Letters can be joined, so "-19" is read as -1 and then -9, both ignored.
    for (int c; (c = getopt_long(argc, argv, ":zdtlco:kfT:qvrhV123456789", longOptions,
                                 nullptr)) != -1;) {
        switch (c) {
            // The mode options overwrite one another, so the last one on the command line counts:
            // "-d -t" tests.
            case 'z': s.mode = zundle2::Zun2Mode::compress; break;
            case 'd': s.mode = zundle2::Zun2Mode::decompress; break;
            case 't': s.mode = zundle2::Zun2Mode::test; break;
            case 'l': s.mode = zundle2::Zun2Mode::list; break;
            case 'c': s.toStdout = true; break;
            case 'o': s.output = optarg; break;
            // -k and --rm set the same flag, and the later of the two decides.
            case 'k': s.removeInput = false; break;
            case kRm: s.removeInput = true; break;
            case 'f': s.force = true; break;
            case 'T':
                // On failure the program ends, so a count that was refused is never used for
                // coding.
                if (!parseCount(optarg, &s.coding.threads)) {
                    std::fprintf(stderr, "zun2: --threads: \"%s\" is not a number of threads "
                                         "from 0 to 1024 (0 = automatic)\n", optarg);
                    return 1;
                }
                threadsSet = true;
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
            // Help and version act as soon as they are met: options after them are not looked at,
            // and no file is handled.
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
    if (!threadsSet) s.coding.threads = environmentThreads;
    if (memberSize) s.coding.memberSize = memberSize;
    // The option can only switch the checksum on; without it, the environment's choice stands.
    if (check) s.coding.checksum = true;
    // getopt_long leaves optind at the first argument that is not an option, so the rest of argv
    // is the list of files.
    std::vector<std::string> files(argv + optind, argv + argc);
    if (files.empty()) files.push_back("-");
    // One name cannot hold the outputs of several inputs, and -c already says where the output
    // goes, so these combinations are refused before any work starts.
    if (!s.output.empty() && (files.size() != 1 || s.toStdout)) {
        std::fprintf(stderr, "zun2: -o names the output of one input, without -c\n");
        return 1;
    }
    // Created after the options are read, because it takes its copy of the quiet flag here.
    zundle2::Zun2Outcome outcome(s.quiet);
    if (s.mode == zundle2::Zun2Mode::list) {
        zundle2::listFiles(files, outcome);
    } else {
        // The runner keeps references to the settings and the outcome, so both must live as long
        // as it does.
        zundle2::Zun2Runner runner(s, outcome);
        for (const std::string& f : files) runner.run(f);
    }
    // The highest status of all the files: if one file failed (1) and another only drew a warning
    // (2), the program exits with 2.
    return outcome.status();
}
