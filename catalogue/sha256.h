// SHA-256 of a buffer: the content key a track file is known by wherever it is moved or renamed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelm::catalogue {

// The 32-byte digest of `bytes`.
std::array<std::uint8_t, 32> Sha256(std::string_view bytes);

// The content key of a file's bytes: the first 16 bytes of their SHA-256 in lower-case hex, the
// key the window remembers a track's datum under.
std::string ContentKeyOf(std::string_view bytes);

}  // namespace zelm::catalogue
