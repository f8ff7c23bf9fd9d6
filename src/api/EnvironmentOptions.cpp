// EnvironmentOptions.cpp - ZUNDLE2_THREADS, ZUNDLE2_CHECK and
// ZUNDLE2_MEMBER_SIZE.
#include "api/EnvironmentOptions.h"

#include <cstdlib>

namespace zundle2 {
namespace {

// Decimal digits only, at most `limit`; *end set past the digits.
bool parseNumber(const char* text, uint64_t limit, uint64_t* value, const char** end) {
    uint64_t n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // The limit is tested after each digit, so n never exceeds it when the next multiplication
        // begins and a long run of digits cannot wrap around. With a limit of 1024, "1025" goes 1,
        // 10, 102, 1025 and fails on the last digit.
        n = n * 10 + uint64_t(*p - '0');
        if (n > limit) return false;
    }
    *end = p;
    *value = n;
    // False if no digit was read, as for an empty string or a leading sign.
    return p != text;
}

const char* variable(const char* name) { return std::getenv(name); }

}  // namespace

bool parseMemberSize(const char* text, uint64_t* bytes) {
    uint64_t n = 0;
    const char* p = nullptr;
    if (!parseNumber(text, kMaxLength, &n, &p)) return false;
    int shift = 0;
    switch (*p) {
        case '\0': break;
        case 'K': case 'k': shift = 10; ++p; break;
        case 'M': case 'm': shift = 20; ++p; break;
        case 'G': case 'g': shift = 30; ++p; break;
        default: return false;
    }
    // Comparing with the shifted-down limit keeps the shift below from passing kMaxLength. For
    // "2G" the limit of 2^31 - 1 shifted by 30 is 1, so 2 is refused while "1G" passes. Anything
    // after the suffix, as in "1KB", is refused too.
    if (*p != '\0' || n == 0 || n > (kMaxLength >> shift)) return false;
    *bytes = n << shift;
    return true;
}

bool optionsFromEnvironment(Options& options, std::string* error) {
    // All values go into a copy, so a bad third variable cannot leave the first two applied.
    Options read = options;
    if (const char* value = variable("ZUNDLE2_THREADS")) {
        uint64_t n = 0;
        const char* end = nullptr;
        // `end` is looked at only after a successful parse, as it may still be null otherwise. It
        // refuses trailing text such as "8x".
        if (!parseNumber(value, kMaxEnvironmentThreads, &n, &end) || *end != '\0') {
            *error = std::string("ZUNDLE2_THREADS: \"") + value +
                     "\" is not a number of threads from 0 to " +
                     std::to_string(kMaxEnvironmentThreads) + " (0 = automatic)";
            return false;
        }
        read.threads = uint32_t(n);
    }
    if (const char* value = variable("ZUNDLE2_CHECK")) {
        // For an empty value the first test already decides, so value[1], past the terminator, is
        // not read.
        if ((value[0] != '0' && value[0] != '1') || value[1] != '\0') {
            *error = std::string("ZUNDLE2_CHECK: \"") + value +
                     "\" is neither 1 (a checksum in every file) nor 0 (none below the member size)";
            return false;
        }
        read.checksum = value[0] == '1';
    }
    if (const char* value = variable("ZUNDLE2_MEMBER_SIZE")) {
        if (!parseMemberSize(value, &read.memberSize)) {
            *error = std::string("ZUNDLE2_MEMBER_SIZE: \"") + value +
                     "\" is not a member size from 1 to " + std::to_string(kMaxLength) +
                     " bytes (a number with an optional K, M or G for 1024, 1024^2 or 1024^3)";
            return false;
        }
    }
    options = read;
    return true;
}

}  // namespace zundle2
