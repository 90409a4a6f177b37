#include "gdal/trc_dataset.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "formats/track_info.h"
#include "gdal/vsi_source.h"
#include "geo/position.h"
#include "geo/track_shape.h"
#include "track/track.h"

namespace zelm::gdal {
namespace {

// One position of the track as the layer track_points gives it.
struct PointRow {
    std::uint32_t number = 0;      // the record's number in the listing (1-based)
    std::uint32_t segment = 0;     // 0-based segment of the track
    std::uint32_t inSegment = 0;   // 0-based position within its segment
    geo::Position position;        // as stored (v / 28800), in the declared datum
};

// Everything the two layers give, worked out once when the file is opened.
struct TrackModel {
    std::string name;                 // TrackName(): the same as zelm-list's
    std::optional<std::string> time;  // "YYYY-MM-DDTHH:MM:SSZ", nothing when the date is not real
    std::uint32_t points = 0;         // the records the header claims
    std::uint32_t leftOut = 0;        // of those, the ones that are not positions
    std::optional<double> lengthMetres;  // WGS84 geodesic length; nothing when PROJ cannot load
    std::uint32_t segments = 0;       // runs of consecutive positions
    std::vector<PointRow> rows;       // every position, in file order
    std::optional<OGREnvelope> extent;  // of the stored values; nothing without positions
};

// Places the records with the same TrackShape zelm-list uses: the same positions, segments, points
// left out and length. The geometry keeps the stored values; the datum shift (DATUM=TOKYO) only
// serves the length, which is WGS84 geodesic whatever the declared datum.
TrackModel MakeModel(const track::Track& track, const OpenOptions& options)
{
    TrackModel model;
    model.name = track.name;
    if (track.time)
        model.time = formats::UtcTime(*track.time, options.utcOffsetMinutes);

    std::optional<geo::DatumShift> shift;
    if (options.datum != geo::Datum::Wgs84) {
        Result<geo::DatumShift> made = geo::DatumShift::Create(options.datum);
        if (made)
            shift = std::move(made).Value();
        else
            CPLError(CE_Warning, CPLE_AppDefined, "TRC: length_m left empty: %s", made.Failure().message.c_str());
    }
    const bool measure = options.datum == geo::Datum::Wgs84 || shift.has_value();
    geo::TrackShape shape(shift ? &*shift : nullptr, measure);

    const auto held = static_cast<std::uint32_t>(track.records.size());
    model.rows.reserve(held);
    std::uint32_t inSegment = 0;
    for (std::uint32_t n = 0; n < held; ++n) {
        const geo::PlacedPoint placed = shape.Place(track.records[n], track.Kind(n));
        if (!placed.isPlace)
            continue;
        inSegment = placed.startsSegment ? 0 : inSegment + 1;
        PointRow row{placed.index, shape.Stats().segments - 1, inSegment, geo::PositionOf(track.records[n])};
        if (!model.extent) {
            model.extent = OGREnvelope();
            model.extent->MinX = model.extent->MaxX = row.position.longitude;
            model.extent->MinY = model.extent->MaxY = row.position.latitude;
        } else {
            model.extent->Merge(row.position.longitude, row.position.latitude);
        }
        model.rows.push_back(row);
    }
    shape.SkipMissing(track.PointCount() - held);

    const geo::TrackStats& stats = shape.Stats();
    model.points = stats.points;
    model.leftOut = stats.leftOut;
    model.segments = stats.segments;
    if (stats.measured)
        model.lengthMetres = stats.lengthMetres;
    return model;
}

// What both layers share: a fixed list of features made on demand, GDAL's attribute and spatial
// filters applied by OGRGetNextFeatureThroughRaw.
class TrcLayer : public OGRLayer, public OGRGetNextFeatureThroughRaw<TrcLayer> {
public:
    TrcLayer(const char* name, OGRwkbGeometryType type, std::shared_ptr<const TrackModel> model,
             OGRSpatialReference* srs)
        : model_(std::move(model)), srs_(srs), defn_(new OGRFeatureDefn(name))
    {
        SetDescription(name);
        defn_->Reference();
        defn_->SetGeomType(type);
        defn_->GetGeomFieldDefn(0)->SetSpatialRef(srs_);
    }
    ~TrcLayer() override { defn_->Release(); }
    TrcLayer(const TrcLayer&) = delete;
    TrcLayer& operator=(const TrcLayer&) = delete;

    DEFINE_GET_NEXT_FEATURE_THROUGH_RAW(TrcLayer)

    void ResetReading() override { next_ = 0; }
    OGRFeatureDefn* GetLayerDefn() override { return defn_; }

    OGRFeature* GetFeature(GIntBig fid) override
    {
        return fid >= 0 && static_cast<std::uint64_t>(fid) < Count() ? Make(static_cast<std::size_t>(fid)) : nullptr;
    }

    GIntBig GetFeatureCount(int force) override
    {
        if (m_poFilterGeom == nullptr && m_poAttrQuery == nullptr)
            return static_cast<GIntBig>(Count());
        return OGRLayer::GetFeatureCount(force);
    }

    using OGRLayer::GetExtent;
    OGRErr GetExtent(OGREnvelope* extent, int /*force*/) override
    {
        if (!model_->extent)
            return OGRERR_FAILURE;
        *extent = *model_->extent;
        return OGRERR_NONE;
    }

    int TestCapability(const char* capability) override
    {
        if (EQUAL(capability, OLCFastFeatureCount))
            return m_poFilterGeom == nullptr && m_poAttrQuery == nullptr;
        return EQUAL(capability, OLCFastGetExtent) || EQUAL(capability, OLCRandomRead) ||
               EQUAL(capability, OLCStringsAsUTF8);
    }

protected:
    // How many features the layer has; feature ids run from 0 to Count() - 1.
    virtual std::size_t Count() const = 0;
    // Feature i, with its geometry in the layer's CRS.
    virtual OGRFeature* Make(std::size_t i) const = 0;

    const TrackModel& Model() const { return *model_; }
    OGRSpatialReference* Srs() const { return srs_; }
    OGRFeatureDefn* Defn() const { return defn_; }

private:
    OGRFeature* GetNextRawFeature() { return next_ < Count() ? Make(next_++) : nullptr; }

    std::shared_ptr<const TrackModel> model_;
    OGRSpatialReference* srs_;  // owned by the dataset
    OGRFeatureDefn* defn_;
    std::size_t next_ = 0;
};

// Adds a field of that name and type to a layer's definition.
void AddField(OGRFeatureDefn* defn, const char* name, OGRFieldType type)
{
    OGRFieldDefn field(name, type);
    defn->AddFieldDefn(&field);
}

// `tracks`: the track as one feature (id 0).
class TracksLayer final : public TrcLayer {
public:
    TracksLayer(std::shared_ptr<const TrackModel> model, OGRSpatialReference* srs)
        : TrcLayer("tracks", model->segments > 1 ? wkbMultiLineString : wkbLineString, model, srs)
    {
        AddField(Defn(), "name", OFTString);
        AddField(Defn(), "time", OFTDateTime);
        AddField(Defn(), "points", OFTInteger);
        AddField(Defn(), "left_out", OFTInteger);
        AddField(Defn(), "length_m", OFTReal);
    }

protected:
    std::size_t Count() const override { return 1; }

    OGRFeature* Make(std::size_t i) const override
    {
        const TrackModel& model = Model();
        auto* feature = new OGRFeature(Defn());
        feature->SetFID(static_cast<GIntBig>(i));
        feature->SetField(0, model.name.c_str());
        if (model.time)
            feature->SetField(1, model.time->c_str());  // ISO 8601 with Z: GDAL keeps it as UTC
        else
            feature->SetFieldNull(1);
        feature->SetField(2, static_cast<int>(model.points));
        feature->SetField(3, static_cast<int>(model.leftOut));
        if (model.lengthMetres)
            feature->SetField(4, *model.lengthMetres);
        else
            feature->SetFieldNull(4);
        if (OGRGeometry* geometry = Geometry())
            feature->SetGeometryDirectly(geometry);
        return feature;
    }

private:
    // A line per segment, as zelm-list's GeoJSON has them: one LineString, or a MultiLineString
    // when points left out split the track, so no line crosses a gap. A segment of one position
    // gives it twice, as a line needs two and the position should not vanish. No positions: none.
    OGRGeometry* Geometry() const
    {
        const TrackModel& model = Model();
        if (model.rows.empty())
            return nullptr;
        std::vector<std::unique_ptr<OGRLineString>> lines;
        for (const PointRow& row : model.rows) {
            if (row.inSegment == 0)
                lines.push_back(std::make_unique<OGRLineString>());
            lines.back()->addPoint(row.position.longitude, row.position.latitude);
        }
        for (auto& line : lines) {
            if (line->getNumPoints() == 1)
                line->addPoint(line->getX(0), line->getY(0));
        }
        OGRGeometry* geometry = nullptr;
        if (lines.size() == 1) {
            geometry = lines.front().release();
        } else {
            auto* multi = new OGRMultiLineString();
            for (auto& line : lines)
                multi->addGeometryDirectly(line.release());
            geometry = multi;
        }
        geometry->assignSpatialReference(Srs());
        return geometry;
    }
};

// `track_points`: every position of the track, in file order (ids from 0).
class TrackPointsLayer final : public TrcLayer {
public:
    TrackPointsLayer(std::shared_ptr<const TrackModel> model, OGRSpatialReference* srs)
        : TrcLayer("track_points", wkbPoint, std::move(model), srs)
    {
        AddField(Defn(), "track_fid", OFTInteger);
        AddField(Defn(), "track_seg_id", OFTInteger);
        AddField(Defn(), "track_seg_point_id", OFTInteger);
        AddField(Defn(), "point", OFTInteger);
    }

protected:
    std::size_t Count() const override { return Model().rows.size(); }

    OGRFeature* Make(std::size_t i) const override
    {
        const PointRow& row = Model().rows[i];
        auto* feature = new OGRFeature(Defn());
        feature->SetFID(static_cast<GIntBig>(i));
        feature->SetField(0, 0);  // the one track of the file, feature 0 of `tracks`
        feature->SetField(1, static_cast<int>(row.segment));
        feature->SetField(2, static_cast<int>(row.inSegment));
        feature->SetField(3, static_cast<int>(row.number));
        auto* point = new OGRPoint(row.position.longitude, row.position.latitude);
        point->assignSpatialReference(Srs());
        feature->SetGeometryDirectly(point);
        return feature;
    }
};

// The two layers of one track file.
class TrcDataset final : public GDALDataset {
public:
    TrcDataset(const std::string& path, const TrackModel& model, int epsg) : srs_(new OGRSpatialReference())
    {
        SetDescription(path.c_str());
        srs_->importFromEPSG(epsg);
        // Longitude first, as every GIS program draws them and as the stored records are read.
        srs_->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        auto shared = std::make_shared<const TrackModel>(model);
        layers_.push_back(std::make_unique<TracksLayer>(shared, srs_));
        layers_.push_back(std::make_unique<TrackPointsLayer>(shared, srs_));
    }
    ~TrcDataset() override
    {
        layers_.clear();
        srs_->Release();
    }
    TrcDataset(const TrcDataset&) = delete;
    TrcDataset& operator=(const TrcDataset&) = delete;

    int GetLayerCount() override { return static_cast<int>(layers_.size()); }
    OGRLayer* GetLayer(int i) override
    {
        return i >= 0 && i < GetLayerCount() ? layers_[static_cast<std::size_t>(i)].get() : nullptr;
    }
    int TestCapability(const char*) override { return FALSE; }

private:
    OGRSpatialReference* srs_;
    std::vector<std::unique_ptr<OGRLayer>> layers_;
};

}  // namespace

std::optional<OpenOptions> ParseOpenOptions(CSLConstList options, std::string& error)
{
    OpenOptions parsed;
    const char* offset = CSLFetchNameValueDef(options, "UTC_OFFSET", "+09:00");
    const std::optional<int> minutes = formats::ParseUtcOffset(offset);
    if (!minutes) {
        error = std::string("TRC: UTC_OFFSET=") + offset + " is not of the form +HH:MM or -HH:MM";
        return std::nullopt;
    }
    parsed.utcOffsetMinutes = *minutes;
    const char* datum = CSLFetchNameValueDef(options, "DATUM", "WGS84");
    if (EQUAL(datum, "TOKYO")) {
        parsed.datum = geo::Datum::Tokyo;
    } else if (!EQUAL(datum, "WGS84")) {
        error = std::string("TRC: DATUM=") + datum + " is neither WGS84 nor TOKYO";
        return std::nullopt;
    }
    return parsed;
}

GDALDataset* OpenTrackDataset(VSILFILE* fp, const std::string& path, const OpenOptions& options)
{
    const track::Track track = track::ReadTrack(track::TrackFile(std::make_unique<VsiSource>(fp)), path);
    if (!track.Listed()) {
        const std::string why = track.outcome == track::LoadOutcome::BadSignature
                                    ? "not a track file (no TRAC1.00 signature)"
                                    : track.reason;
        CPLError(CE_Failure, CPLE_FileIO, "TRC: %s: %s", path.c_str(), why.c_str());
        return nullptr;
    }
    if (track.Truncated()) {
        CPLError(CE_Warning, CPLE_AppDefined,
                 "TRC: %s ends after %u of the %u records its header claims; the rest are left out",
                 path.c_str(), static_cast<unsigned>(track.wholeRecords), static_cast<unsigned>(track.PointCount()));
    }
    const int epsg = options.datum == geo::Datum::Tokyo ? 4301 : 4326;
    return new TrcDataset(path, MakeModel(track, options), epsg);
}

}  // namespace zelm::gdal
