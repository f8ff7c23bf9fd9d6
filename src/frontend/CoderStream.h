// CoderStream.h - the stdio stream that the coder writes its bytes to, or
// reads them from, joined to a ByteSink or a ByteSource.
// On Linux the stream hands each buffer of bytes straight to the sink (or
// takes it from the source). Elsewhere it is a temporary file: the source is
// copied into it first, and flush() copies what the coder has written since
// the last flush on to the sink.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frontend/ByteStreams.h"

namespace zundle2 {

class CoderStream {
public:
    explicit CoderStream(ByteSink& sink);
    explicit CoderStream(ByteSource& source);
    ~CoderStream();
    CoderStream(const CoderStream&) = delete;
    CoderStream& operator=(const CoderStream&) = delete;

    // Null when no stream could be made (out of memory or temporary files).
    std::FILE* get() const { return f; }

    // Writing: hands every byte written so far to the sink. False once the
    // stream or the sink has failed.
    bool flush();

private:
    std::FILE* f = nullptr;
    ByteSink* sink = nullptr;
    [[maybe_unused]] uint64_t copied = 0;  // temporary-file streams: bytes on the sink
};

}  // namespace zundle2
