// CoderStream.cpp - stdio streams over sinks and sources.
#include "frontend/CoderStream.h"

#include <cerrno>

namespace zundle2 {

#if defined(__linux__)

namespace {

ssize_t sinkWrite(void* cookie, const char* buf, size_t size) {
    auto* sink = static_cast<ByteSink*>(cookie);
    return sink->write(reinterpret_cast<const uint8_t*>(buf), size) ? ssize_t(size) : -1;
}

ssize_t sourceRead(void* cookie, char* buf, size_t size) {
    auto* source = static_cast<ByteSource*>(cookie);
    const size_t k = source->read(reinterpret_cast<uint8_t*>(buf), size);
    // Zero alone would read as a normal end of data, so a failed source gives -1, which sets the
    // stream's error flag instead.
    return k == 0 && source->failed() ? -1 : ssize_t(k);
}

}  // namespace

CoderStream::CoderStream(ByteSink& s) : sink(&s) {
    cookie_io_functions_t io{};
    io.write = sinkWrite;
    // The cookie is the sink's own address, so the sink must outlive this object: closing the
    // stream can still write buffered bytes to it.
    f = fopencookie(&s, "wb", io);
}

CoderStream::CoderStream(ByteSource& source) {
    cookie_io_functions_t io{};
    io.read = sourceRead;
    f = fopencookie(&source, "rb", io);
}

bool CoderStream::flush() {
    // ferror also catches a write that failed earlier, when nothing is left for fflush to push
    // out.
    return std::fflush(f) == 0 && !std::ferror(f) && !sink->failed();
}

#else

namespace {

// Positions past 2 GiB, where long has 32 bits.
int seekTo(std::FILE* f, uint64_t pos, int whence) {
#if defined(_WIN32)
    return _fseeki64(f, int64_t(pos), whence);
#else
    return std::fseek(f, long(pos), whence);
#endif
}

}  // namespace

CoderStream::CoderStream(ByteSink& s) : sink(&s) { f = std::tmpfile(); }

CoderStream::CoderStream(ByteSource& source) {
    f = std::tmpfile();
    if (!f) return;
    uint8_t buf[1 << 16];
    for (size_t k; (k = source.read(buf, sizeof buf)) > 0;)
        if (std::fwrite(buf, 1, k, f) != k) break;
    // A source that failed leaves a short copy: the coder then meets the end
    // early, and the caller reports the source's error.
    if (std::fflush(f) != 0 || seekTo(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        f = nullptr;
    }
}

bool CoderStream::flush() {
    if (std::fflush(f) != 0 || std::ferror(f) || sink->failed()) return false;
    // Resumes where the last flush stopped: with 100 bytes copied and 150 in the file, only bytes
    // 100 to 149 go to the sink.
    bool ok = seekTo(f, copied, SEEK_SET) == 0;
    uint8_t buf[1 << 16];
    for (size_t k; ok && (k = std::fread(buf, 1, sizeof buf, f)) > 0; copied += k)
        ok = sink->write(buf, k);
    // Back to the end, even after a failed copy, so that the coder's next write appends; stdio
    // also needs a seek between reading and writing.
    return seekTo(f, 0, SEEK_END) == 0 && ok && !std::ferror(f);
}

#endif

CoderStream::~CoderStream() {
    if (f) std::fclose(f);
}

}  // namespace zundle2
