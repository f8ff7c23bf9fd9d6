/*
 * Gives the tests whole-buffer calls over an API that works on streams: input goes into a
 * temporary file, the call runs from it to a second one, and the output is read back from the
 * start. It also loads test data, makes repeatable noise and counts the threads of the process by
 * reading /proc. A failed compression throws, while a failed decompression still returns the bytes
 * written so far.
 */
#include "TestUtil.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <zundle2/zundle2.h>

namespace zundle2::test {
namespace {

std::FILE* tempWith(const Bytes& data) {
    std::FILE* f = std::tmpfile();
    if (!f) throw std::runtime_error("tmpfile failed");
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::rewind(f);
    return f;
}

Bytes contents(std::FILE* f) {
    std::rewind(f);
    Bytes out;
    for (int c; (c = std::getc(f)) != EOF;) out.push_back(uint8_t(c));
    return out;
}

}  // namespace

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes corpusStart(const std::string& name, size_t size) {
    Bytes all = readFile(dataDir() + "/corpus/" + name);
    if (all.size() > size) all.resize(size);
    return all;
}

Bytes noiseBytes(size_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed;
    // The state wraps at 32 bits and only its top byte is used. From seed 1 the state becomes
    // 1103527590, which gives 65 as the first byte; equal seeds give equal noise.
    for (uint8_t& v : b) v = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    return b;
}

void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

Bytes compressBytes(const Bytes& input) {
    std::FILE* in = tempWith(input);
    std::FILE* out = tempWith({});
    if (compress(in, out) != Status::ok) throw std::runtime_error("compress failed");
    Bytes result = contents(out);
    std::fclose(in);
    std::fclose(out);
    return result;
}

int threadsInProcess() {
#if defined(ZUNDLE2_EMULATED)
    // A user-mode emulator starts and ends threads of its own at moments of
    // its own (seen under load on s390x): the count says nothing of the
    // library's.
    return -1;
#endif
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
    // Also reached where /proc doesn't exist, since getline then fails at once.
    return -1;
}

int threadsAtRest() {
    std::thread([] {}).join();
    return threadsSettledAt(threadsInProcess());
}

int threadsSettledAt(int want) {
    int n = threadsInProcess();
    // At most 100 waits of 10 ms. If the count never settles, the last one seen is returned, so
    // the caller's comparison shows the real number.
    for (int i = 0; i < 100 && n != want; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threadsInProcess();
    }
    return n;
}

Bytes decompressBytes(const Bytes& packed, bool* trailerOk) {
    std::FILE* in = tempWith(packed);
    std::FILE* out = tempWith({});
    const Status status = decompress(in, out);
    if (trailerOk) *trailerOk = status == Status::ok;
    Bytes result = contents(out);
    std::fclose(in);
    std::fclose(out);
    return result;
}

}  // namespace zundle2::test
