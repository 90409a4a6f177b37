/*
 * Adapts a VSI file handle into the track reader's byte source and closes the handle when the
 * source is destroyed.
 */
#include "gdal/vsi_source.h"

#include <cerrno>

namespace zelm::gdal {

VsiSource::~VsiSource()
{
    if (fp_ != nullptr)
        VSIFCloseL(fp_);
}

std::ptrdiff_t VsiSource::Read(std::uint8_t* dst, std::size_t n)
{
    const std::size_t got = VSIFReadL(dst, 1, n, fp_);
    if (got > 0)
        return static_cast<std::ptrdiff_t>(got);
    // Zero bytes means end of file only when VSIFEofL confirms it; anything else is reported as
    // -EIO.
    return VSIFEofL(fp_) ? 0 : -EIO;
}

}  // namespace zelm::gdal
