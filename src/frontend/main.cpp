// main.cpp - the zundle2 command line: zundle2 c|d input output.
#include <cstdio>
#include <cstdlib>

#include "coder/CodingState.h"
#include "frontend/FileLoops.h"

namespace {

const char kUsage[] =
    "usage: zundle2 command input output\n"
    "commands:\n"
    "  c = compress\n"
    "  d = decompress\n";

std::FILE* openOrExit(const char* name, const char* mode) {
    std::FILE* f = std::fopen(name, mode);
    if (!f) {
        std::perror(name);
        std::exit(1);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    zundle2::initCodingState();
    std::printf("zundle2 - context-mixing file compressor\n");
    if (argc != 4) {
        std::fprintf(stderr, "%s", kUsage);
        return 1;
    }
    const char command = argv[1][0];
    const char* inName = argv[2];
    const char* outName = argv[3];
    if (command == 'c') {
        std::printf("compressing %s...\n", inName);
        std::FILE* in = openOrExit(inName, "rb");
        std::FILE* out = openOrExit(outName, "wb");
        zundle2::compress(in, out);
        std::printf("ratio = %.2f\n", zundle2::ratio(in, out));
        std::fclose(in);
        std::fclose(out);
    } else if (command == 'd') {
        std::printf("decompressing %s...\n", inName);
        std::FILE* in = openOrExit(inName, "rb");
        std::FILE* out = openOrExit(outName, "wb");
        if (!zundle2::decompress(out, in)) std::printf("ARI ERROR!\n");
        std::fclose(in);
        std::fclose(out);
    } else {
        std::fprintf(stderr, "unknown command: %c\n", command);
        return 1;
    }
    std::printf("finished\n");
    return 0;
}
