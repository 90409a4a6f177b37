#include "track/header_entries.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "track/listing_texts.h"

namespace zelm::track {
namespace {

// The listing's own printf formats, once per file; the points, which are most of a listing, go
// through FormatPointEntry instead.
template <typename... Args>
std::size_t FormatInto(char* out, const char* format, Args... args)
{
    const int n = std::snprintf(out, kMaxHeaderEntrySize, format, args...);
    return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), kMaxHeaderEntrySize - 1);
}

std::size_t Copy(char* out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return text.size();
}

}  // namespace

std::size_t FormatHeaderEntry(char* out, const TrackHeader& header, int i)
{
    return FormatHeaderEntry(out, header, i, header.pointCount);
}

std::size_t FormatHeaderEntry(char* out, const TrackHeader& header, int i, std::uint32_t pointCount)
{
    const auto& d = header.dateTime;
    switch (i) {
    case 0:
        return Copy(out, texts::kHeaderRule);
    case 1:
        return FormatInto(out, texts::kDateFormat, d[0], d[1], d[2], d[3], d[4], d[5], d[6]);
    case 2:
        // The name is at most 20 bytes, so the whole entry fits.
        return FormatInto(out, texts::kNameCountFormat, header.dataName.c_str(),
                          static_cast<int>(std::min<std::uint32_t>(pointCount, INT32_MAX)));
    case 3:
        return Copy(out, texts::kEndRule);
    default:
        return 0;
    }
}

}  // namespace zelm::track
