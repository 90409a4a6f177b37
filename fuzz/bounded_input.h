// Keeping each fuzz run's work in proportion to its input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zelm::fuzz {

// The input with its point count lowered, where it claims more than `spare` records beyond the
// ones its bytes hold, to exactly that many. A few bytes with the signature otherwise claim 65535
// records (a missing count reads as 0xFFFF), and every run would list three megabytes that the
// unit tests already cover. Bytes up to the count that the input lacks are added as the 0xFF they
// read as, so every other field reads as before.
inline std::vector<std::uint8_t> WithBoundedClaim(const std::uint8_t* data, std::size_t size, unsigned spare = 64)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    if (size < 8 || std::memcmp(data, "TRAC1.00", 8) != 0)
        return bytes;
    const unsigned held = size > 144 ? static_cast<unsigned>((size - 144) / 8) : 0;
    const unsigned most = std::min(held + spare, 65535u);
    if (bytes.size() < 36)
        bytes.resize(36, 0xFF);
    const unsigned claimed = bytes[34] << 8 | bytes[35];
    if (claimed > most) {
        bytes[34] = static_cast<std::uint8_t>(most >> 8);
        bytes[35] = static_cast<std::uint8_t>(most & 0xFF);
    }
    return bytes;
}

}  // namespace zelm::fuzz
