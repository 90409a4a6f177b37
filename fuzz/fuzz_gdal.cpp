// Fuzzes the GDAL driver: whatever the bytes, opening them through GDAL's virtual file system and
// reading every feature of every layer must not fault, and what the layers say of themselves
// (counts, extents, fields) must agree with the features they give.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "fuzz/require.h"
#include "gdal/trc_driver.h"

using zelm::fuzz::Require;

namespace {

// Registers the TRC driver alone, once: no other driver takes the input.
bool Setup()
{
    CPLSetErrorHandler(CPLQuietErrorHandler);
    zelm::gdal::RegisterTrcDriver();
    return true;
}

// Reads every feature of a layer and checks them against its own count and extent.
void ReadLayer(OGRLayer* layer, bool points)
{
    const GIntBig count = layer->GetFeatureCount(FALSE);
    OGREnvelope extent;
    const bool hasExtent = layer->GetExtent(&extent, FALSE) == OGRERR_NONE;
    GIntBig seen = 0;
    layer->ResetReading();
    while (OGRFeature* feature = layer->GetNextFeature()) {
        Require(feature->GetFID() == seen, "feature ids run from 0 in order");
        if (const OGRGeometry* geometry = feature->GetGeometryRef()) {
            OGREnvelope box;
            geometry->getEnvelope(&box);
            Require(hasExtent && extent.Contains(box), "every geometry lies within the layer's extent");
            Require(box.MinY >= 0 && box.MaxY <= 90 && box.MinX >= 0 && box.MaxX < 180,
                    "every position is on the Earth, north and east");
        } else {
            Require(!points, "every track point has a geometry");
        }
        if (points) {
            Require(feature->GetFieldAsInteger("point") > 0, "point numbers start at 1");
        } else {
            Require(feature->GetFieldAsInteger("left_out") <= feature->GetFieldAsInteger("points"),
                    "no more points left out than the header claims");
            Require(std::string(feature->GetFieldAsString("name")).size() > 0, "a track always has a name");
        }
        delete feature;
        ++seen;
    }
    Require(seen == count, "the fast feature count is the number of features read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = Setup();
    (void)ready;
    // A track file is at most 144 + 65535 * 8 bytes; anything past that is never read.
    if (size > 144 + 65535 * 8 + 64)
        return 0;

    const std::string path = "/vsimem/fuzz-input";
    VSILFILE* fp = VSIFileFromMemBuffer(path.c_str(), const_cast<GByte*>(data), size, FALSE);
    Require(fp != nullptr, "the input is placed in /vsimem/");
    VSIFCloseL(fp);

    static const char* const kTrc[] = {"TRC", nullptr};
    static const char* const kTokyo[] = {"DATUM=TOKYO", "UTC_OFFSET=-12:00", nullptr};
    const bool signature = size >= 8 && std::memcmp(data, "TRAC1.00", 8) == 0;
    // Every other input is read a second time under the other open options.
    const char* const* const runs[] = {nullptr, kTokyo};
    for (std::size_t run = 0; run < (size % 2 ? 2u : 1u); ++run) {
        const char* const* options = runs[run];
        GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, kTrc, options));
        Require((ds != nullptr) == signature, "the driver opens exactly the files with the signature");
        if (!ds)
            continue;
        Require(ds->GetLayerCount() == 2, "a track file has two layers");
        ReadLayer(ds->GetLayerByName("tracks"), false);
        ReadLayer(ds->GetLayerByName("track_points"), true);
    }
    VSIUnlink(path.c_str());
    return 0;
}
