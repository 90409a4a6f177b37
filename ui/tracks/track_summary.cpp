#include "ui/tracks/track_summary.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "map/map_track_builder.h"
#include "track/angle.h"

namespace zelm::ui {

TrackGeometry MakeSummaryGeometry(const catalogue::CatalogueTrack& summary, geo::Datum datum)
{
    TrackGeometry geometry;
    geometry.datum = datum;
    const geo::DatumShift* shift = nullptr;
    if (datum == geo::Datum::Tokyo) {
        shift = TokyoShift(&geometry.error);
        if (shift == nullptr)
            geometry.datum = geo::Datum::Wgs84;  // shown as recorded rather than not at all
    }
    map::MapTrackBuilder builder(summary.name);
    geo::TrackStats stats;
    stats.points = summary.points;
    stats.leftOut = summary.leftOut;
    stats.noFix = summary.noFix;
    stats.lengthMetres = summary.lengthMetres;
    stats.measured = summary.measured;
    bool broken = true;  // the next point starts a line (after one the shift could not place)
    const auto& points = summary.simplified.points;
    for (std::size_t i = 0; i < points.size(); ++i) {
        geo::Position p = points[i];
        if (shift != nullptr)
            p = shift->ToWgs84(p);
        if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude)) {
            broken = true;
            continue;
        }
        geo::PlacedPoint placed;
        placed.isPlace = true;
        placed.startsSegment = broken || summary.simplified.starts[i];
        placed.position = p;
        broken = false;
        if (placed.startsSegment)
            ++stats.segments;
        if (!stats.bounds)
            stats.bounds = geo::BoundingBox{p, p};
        stats.bounds->Extend(p);
        if (!stats.first)
            stats.first = p;
        stats.last = p;
        builder.Add(placed);
    }
    // The whole track's box, as the catalogue measured it: a simplified line can cut a corner, and
    // the map fitted to these bounds must not move when the track is read whole.
    if (summary.bounds && stats.bounds) {
        const auto degrees = [](std::int64_t units) { return static_cast<double>(units) / track::kUnitsPerDegree; };
        const catalogue::UnitBox& b = *summary.bounds;
        for (const double lat : {degrees(b.south), degrees(b.north)}) {
            for (const double lon : {degrees(b.west), degrees(b.east)}) {
                geo::Position corner{lat, lon};
                if (shift != nullptr)
                    corner = shift->ToWgs84(corner);
                if (std::isfinite(corner.latitude) && std::isfinite(corner.longitude))
                    stats.bounds->Extend(corner);
            }
        }
    }
    auto mapTrack = std::make_shared<map::MapTrack>(builder.Finish(stats));
    mapTrack->measure = false;
    geometry.map = std::move(mapTrack);
    return geometry;
}

TrackRow MakeSummaryRow(std::shared_ptr<const catalogue::CatalogueTrack> summary, geo::Datum datum)
{
    auto stub = std::make_shared<track::Track>();
    stub->outcome = track::LoadOutcome::Listed;
    stub->path = summary->path;
    stub->name = summary->name;
    stub->time = summary->time;
    stub->header.signatureMatches = true;
    stub->header.pointCount = static_cast<std::uint16_t>(std::min<std::uint32_t>(summary->points, 0xFFFF));
    // What the file holds whole: the counts and the problem text read as the whole track's.
    stub->wholeRecords = summary->points - std::min(summary->points, summary->missing);

    TrackRow row = MakeTrackRow(std::move(stub), MakeSummaryGeometry(*summary, datum));
    row.contentKey = summary->contentKey;
    row.summary = std::move(summary);
    return row;
}

}  // namespace zelm::ui
