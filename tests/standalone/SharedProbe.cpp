// SharedProbe.cpp - a shared object that holds the static library: the
// model's code links into position-independent shared code.
#include <zundle2/zundle2.h>

#include <vector>

extern "C"
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int zundle2_probe_round_trip(const unsigned char* data, unsigned long size, unsigned long* packed) {
    const std::vector<uint8_t> in(data, data + size);
    std::vector<uint8_t> out, back;
    if (zundle2::compress(in, out) != zundle2::Status::ok) return 1;
    if (zundle2::decompress(out, back) != zundle2::Status::ok || back != in) return 2;
    *packed = out.size();
    return 0;
}
