// The content key a track file is known by wherever it is moved or renamed: the first 16 bytes of
// the SHA-256 of all its bytes, in lower-case hex. The catalogue, the window and zelm-list remember a
// track's datum under it, so every one of them takes it from here.
#pragma once

#include <string>
#include <string_view>

namespace zelm::catalogue {

// The content key of a file's bytes.
std::string ContentKeyOf(std::string_view bytes);

// The content key of the file at `path`, read as a stream (of any length); empty when the file
// cannot be opened or read to its end.
std::string ContentKeyOfFile(const std::string& path);

}  // namespace zelm::catalogue
