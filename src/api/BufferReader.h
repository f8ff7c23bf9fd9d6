// BufferReader.h - a caller's buffer read in order through the callback form
// of the interface (ReadFn), for the C interface's buffer functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zundle2 {

struct BufferReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    std::ptrdiff_t operator()(uint8_t* buf, size_t want) {
        const size_t k = want < size - pos ? want : size - pos;
        if (k) std::memcpy(buf, data + pos, k);
        pos += k;
        return std::ptrdiff_t(k);
    }
};

}  // namespace zundle2
