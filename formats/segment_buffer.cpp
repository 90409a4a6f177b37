/*
 * Holds a track's placed points as scaled integers, together with the index where each segment
 * begins. A writer can then learn the segment count and whether every position has a height before
 * writing any coordinates.
 */
#include "formats/segment_buffer.h"

#include <cmath>

#include "formats/decimal.h"

namespace zelm::formats {

void SegmentBuffer::Clear()
{
    positions_.clear();
    starts_.clear();
    withHeight_ = 0;
}

void SegmentBuffer::Add(const geo::PlacedPoint& placed)
{
    if (!placed.isPlace)
        return;
    // The first place opens a segment even when it is not flagged, so every stored position
    // belongs to some segment.
    if (placed.startsSegment || starts_.empty())
        starts_.push_back(positions_.size());
    std::int32_t height = kNoHeightCm;
    if (placed.height) {
        // Metres are stored as whole centimetres, for example 12.34 m as 1234.
        height = static_cast<std::int32_t>(std::lround(*placed.height * 100));
        ++withHeight_;
    }
    positions_.push_back({ScaleDegrees(placed.position.latitude), ScaleDegrees(placed.position.longitude), height});
}

std::span<const ScaledPosition> SegmentBuffer::Segment(std::size_t i) const
{
    const std::size_t begin = starts_[i];
    // The last segment runs to the end of positions_; each other segment ends where the next one
    // starts.
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : positions_.size();
    return std::span<const ScaledPosition>(positions_).subspan(begin, end - begin);
}

char* WriteLonLat(char* out, const ScaledPosition& p, char separator, bool height)
{
    out = WriteScaled(out, p.longitude, 7);
    *out++ = separator;
    out = WriteScaled(out, p.latitude, 7);
    if (height && p.heightCm != kNoHeightCm) {
        *out++ = separator;
        out = WriteScaled(out, p.heightCm, 2);
    }
    return out;
}

}  // namespace zelm::formats
