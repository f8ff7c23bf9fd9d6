// Units.cpp - see Units.h.
#include "cli/Units.h"

#include <cstdio>

namespace zundle2 {

std::string humanSize(uint64_t n) {
    char buf[32];
    if (n < 1024) {
        std::snprintf(buf, sizeof buf, "%llu B", (unsigned long long)n);
    } else {
        const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
        double v = double(n) / 1024.0;
        int u = 0;
        // Stops at the last unit, so 2^50 bytes print as "1024.0 TiB"; 1536 bytes take no turn and
        // print as "1.5 KiB".
        while (v >= 1024.0 && u < 3) {
            v /= 1024.0;
            ++u;
        }
        std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    }
    return buf;
}

std::string percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "---";
    char buf[32];
    // The share can pass 100%, as when a small file grows: 30 of 20 gives "150.00%".
    std::snprintf(buf, sizeof buf, "%.2f%%", 100.0 * double(part) / double(whole));
    return buf;
}

}  // namespace zundle2
