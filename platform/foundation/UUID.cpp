/*
 * Draws two 64-bit numbers from one shared, mutex-guarded generator seeded once per process,
 * stamps the version and variant bits, and prints the 128 bits as upper-case hex.
 */
#include "platform/foundation/UUID.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace platform {

std::string randomUUIDString() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::uint64_t hi, lo;
    {
        std::lock_guard lock(mutex);
        hi = engine();
        lo = engine();
    }
    // Forces the third group to start with 4 and the fourth group with 8, 9, A or B; all other
    // bits stay random.
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL; // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL; // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return text;
}

} // namespace platform
