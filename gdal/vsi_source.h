// Track file bytes read through GDAL's virtual file system, so that the driver reads a track in a
// zip (/vsizip/), a gzip stream (/vsigzip/), on a web server (/vsicurl/) or in memory (/vsimem/)
// exactly as it reads one on disk.
#pragma once

#include <cpl_vsi.h>

#include "track/byte_source.h"

namespace zelm::gdal {

// A file opened with VSIFOpenL as a forward-only byte source for track::TrackFile.
class VsiSource final : public track::ByteSource {
public:
    // Reads fp from where it stands and closes it on destruction.
    explicit VsiSource(VSILFILE* fp) : fp_(fp) {}
    ~VsiSource() override;
    VsiSource(const VsiSource&) = delete;
    VsiSource& operator=(const VsiSource&) = delete;

    // Reads with VSIFReadL: 0 once the file handler reports its end, -EIO when a read gives
    // nothing before the end (a broken archive, a failed download).
    std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) override;

private:
    VSILFILE* fp_;
};

}  // namespace zelm::gdal
