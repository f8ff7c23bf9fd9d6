// SharedMain.cpp - calls the library through the shared object SharedProbe
// and checks the result against the library linked statically here.
#include <zundle2/zundle2.h>

#include <cstdio>
#include <vector>

extern "C" int zundle2_probe_round_trip(const unsigned char* data, unsigned long size,
                                        unsigned long* packed);

int main() {
    std::vector<uint8_t> in(5000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t((i * i) >> 5);
    unsigned long packed = 0;
    const int status = zundle2_probe_round_trip(in.data(), in.size(), &packed);
    std::vector<uint8_t> out;
    if (status != 0 || zundle2::compress(in, out) != zundle2::Status::ok || out.size() != packed) {
        std::fprintf(stderr, "the shared object's run failed (%d) or differs\n", status);
        return 1;
    }
    return 0;
}
