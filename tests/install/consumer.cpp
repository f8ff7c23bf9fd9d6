// consumer.cpp - a program outside the zundle2 tree, built against an
// installed zundle2 with nothing but its public header. It compresses a small
// buffer, checks the bytes against the format's worked file, and restores it;
// it also takes the C header beside the C++ one and checks the library's
// version (given as the argument) through it.
#include <zundle2/zundle2.h>
#include <zundle2/zundle2_c.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int fail(const char* what, zundle2::Status status) {
    std::fprintf(stderr, "consumer: %s: %s\n", what, zundle2::describe(status));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(zundle2_version_string(), argv[1]) != 0) {
        std::fprintf(stderr, "consumer: library version %s, expected %s\n",
                     zundle2_version_string(), argc == 2 ? argv[1] : "(none given)");
        return 1;
    }
    const char text[] = "abracadabra abracadabra";
    const std::vector<uint8_t> data(text, text + sizeof text - 1);
    const std::vector<uint8_t> expected = {0x17, 0x00, 0x00, 0x00, 0xA8, 0x92, 0x2A, 0x17,
                                           0x33, 0x53, 0x04, 0x50, 0x52, 0xB9, 0xAB, 0x8F,
                                           0xBC, 0x4E, 0x5A, 0x55, 0x4E, 0x32};

    std::vector<uint8_t> packed;
    zundle2::Status status = zundle2::compress(data, packed);
    if (status != zundle2::Status::ok) return fail("compress", status);
    if (packed != expected) return fail("compressed bytes differ from the worked file", status);

    std::vector<uint8_t> restored;
    status = zundle2::decompress(packed, restored);
    if (status != zundle2::Status::ok) return fail("decompress", status);
    if (restored != data) return fail("restored bytes differ from the input", status);

    std::printf("consumer: %zu bytes -> %zu -> %zu, restored\n", data.size(), packed.size(),
                restored.size());
    return 0;
}
