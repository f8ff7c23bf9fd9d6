// StaticInit.cpp - a compression run from a static initialiser of the
// embedding program, before main and before (or after: the order is not
// known) the library's own static data is set up, gives the bytes of a run
// from main, and they decompress.
#include <zundle2/zundle2.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<uint8_t> input() {
    std::vector<uint8_t> in(3000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i % 7 == 0 ? 'a' + i % 26 : ' ');
    return in;
}

std::vector<uint8_t> compressed(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    if (zundle2::compress(in, out) != zundle2::Status::ok) out.clear();
    return out;
}

// Set up before main.
const std::vector<uint8_t> g_early = compressed(input());

}  // namespace

int main() {
    const std::vector<uint8_t> in = input();
    const std::vector<uint8_t> late = compressed(in);
    std::vector<uint8_t> back;
    if (g_early.empty() || g_early != late) {
        std::fprintf(stderr, "a run from a static initialiser gave %zu bytes, a run from main %zu\n",
                     g_early.size(), late.size());
        return 1;
    }
    if (zundle2::decompress(g_early, back) != zundle2::Status::ok || back != in) {
        std::fprintf(stderr, "the early run's output does not decompress to its input\n");
        return 1;
    }
    return 0;
}
