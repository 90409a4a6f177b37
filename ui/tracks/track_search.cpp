#include "ui/tracks/track_search.h"

#include <cmath>

#include <unordered_map>

#include "catalogue/catalogue.h"
#include "geo/proj_api.h"

namespace zelm::ui {
namespace {

// The runs of a track's places that come near the candidate box, as polylines: a line joins
// consecutive records that are both places; only lines with an end, or a box, in reach are kept,
// so the exact test runs on a few points of a long track.
catalogue::Polyline CandidateLines(const std::vector<geo::Position>& places, const catalogue::LatLonBox& reach)
{
    catalogue::Polyline line;
    const auto in = [&](const geo::Position& a, const geo::Position& b) {
        return std::max(a.latitude, b.latitude) >= reach.south && std::min(a.latitude, b.latitude) <= reach.north &&
               std::max(a.longitude, b.longitude) >= reach.west && std::min(a.longitude, b.longitude) <= reach.east;
    };
    bool joined = false;  // whether the last point pushed is the previous record
    for (std::size_t i = 0; i < places.size(); ++i) {
        const geo::Position& p = places[i];
        if (!std::isfinite(p.latitude)) {
            joined = false;
            continue;
        }
        const bool previousPlace = i > 0 && std::isfinite(places[i - 1].latitude);
        if (previousPlace && in(places[i - 1], p)) {
            if (!joined) {
                line.points.push_back(places[i - 1]);
                line.starts.push_back(true);
            }
            line.points.push_back(p);
            line.starts.push_back(false);
            joined = true;
            continue;
        }
        joined = false;
        if (in(p, p)) {
            line.points.push_back(p);
            line.starts.push_back(true);
            joined = true;
        }
    }
    return line;
}

catalogue::LatLonBox Degrees(const catalogue::UnitBox& box)
{
    const auto deg = [](std::int64_t units) { return static_cast<double>(units) / 28800.0; };
    return {deg(box.south), deg(box.west), deg(box.north), deg(box.east)};
}

}  // namespace

bool Matches(const TrackRow& row, const TrackSearch& search)
{
    if (!row.onMap)
        return false;
    if (search.since || search.until) {
        if (!row.time)
            return false;
        const int day = row.time->year * 10000 + row.time->month * 100 + row.time->day;
        if ((search.since && day < *search.since) || (search.until && day > *search.until))
            return false;
    }
    if (!search.Spatial())
        return true;
    // A summary row has no places: where it passes is the catalogue's to say, from its pieces
    // (Catalogue::Search with the row's summary id); until the window asks it, it is left out.
    if (!row.geometry.places)
        return false;
    const std::vector<geo::Position>& places = *row.geometry.places;
    // A track whose box is nowhere near is passed over without a look at its points, so that a
    // search of thousands of long tracks stays a short stretch of the window's thread.
    const auto outside = [&](const catalogue::LatLonBox& reach) {
        if (!row.geometry.map || !row.geometry.map->stats.bounds)
            return false;
        const geo::BoundingBox& b = *row.geometry.map->stats.bounds;
        // A line between two points bows poleward of the points' box: a hundredth of a degree
        // covers lines of a few hundred kilometres.
        return b.max.latitude + 0.01 < reach.south || b.min.latitude > reach.north || b.max.longitude < reach.west ||
               b.min.longitude > reach.east;
    };
    if (search.near) {
        // The geodesic bows a little poleward of a straight line: a unit's margin more.
        catalogue::LatLonBox reach = Degrees(catalogue::CandidateBox(*search.near, 0));
        reach.north += 2 / 28800.0;
        if (outside(reach))
            return false;
        const catalogue::Polyline line = CandidateLines(places, reach);
        catalogue::Geodesics geodesics;
        if (line.points.empty() || !catalogue::PolylineNear(geodesics, line, *search.near))
            return false;
    }
    if (search.within) {
        if (outside(*search.within))
            return false;
        const catalogue::Polyline line = CandidateLines(places, *search.within);
        if (line.points.empty() || !catalogue::PolylineInBox(line, *search.within))
            return false;
    }
    if (search.prefecture) {
        // The outlines are read once for the program, on the thread that first asks (never the
        // window's: searches are judged on the store's pool).
        const auto shipped = map::ShippedPrefectures();
        if (!shipped || !PassesThrough((*shipped)->index, places, *search.prefecture))
            return false;
    }
    return true;
}

bool PassesThrough(const map::PrefectureIndex& index, const std::vector<geo::Position>& places, int code)
{
    if (code <= 0 || code >= static_cast<int>(map::PrefectureSet().size()))
        return false;
    map::PrefectureSet set;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const geo::Position& p = places[i];
        if (!std::isfinite(p.latitude))
            continue;
        const bool joined = i > 0 && std::isfinite(places[i - 1].latitude);
        index.AddLine(joined ? places[i - 1] : p, p, set);
        if (set.test(static_cast<std::size_t>(code)))
            return true;
    }
    return false;
}

std::optional<std::vector<bool>> MatchSummaries(const std::string& cataloguePath, const std::vector<const TrackRow*>& rows,
                                                const TrackSearch& search)
{
    std::vector<catalogue::CatalogueEntry> entries;
    std::unordered_map<std::int64_t, geo::Datum> datums;
    entries.reserve(rows.size());
    for (const TrackRow* row : rows) {
        catalogue::CatalogueEntry entry;
        if (row->Summary() && row->onMap) {
            entry.id = row->summary->id;
            entry.isTrack = true;
            entry.contentKey = row->summary->contentKey;
            entry.day = row->summary->day;
            datums[entry.id] = row->datum;
        }
        entries.push_back(std::move(entry));
    }
    catalogue::Catalogue archive = catalogue::Catalogue::Open(cataloguePath);
    if (archive.InMemory())
        return std::nullopt;  // not the file the rows came from
    catalogue::SearchFilter filter;
    filter.near = search.near;
    filter.within = search.within;
    filter.since = search.since;
    filter.until = search.until;
    const auto datumOf = [&datums](const catalogue::CatalogueEntry& e) {
        const auto it = datums.find(e.id);
        return it == datums.end() ? geo::Datum::Wgs84 : it->second;
    };
    std::vector<bool> found(entries.size(), true);
    if (filter.Any()) {
        Result<std::vector<bool>> searched = archive.Search(entries, filter, datumOf);
        if (!searched)
            return std::nullopt;
        found = std::move(searched.Value());
    }
    if (search.prefecture) {
        // The prefecture is decided on the pieces the catalogue keeps of each track still in.
        const auto shipped = map::ShippedPrefectures();
        if (!shipped)
            return std::nullopt;
        const map::PrefectureIndex& index = (*shipped)->index;
        const auto code = static_cast<std::size_t>(*search.prefecture);
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i].isTrack = entries[i].isTrack && found[i];
        std::vector<map::PrefectureSet> visited(entries.size());
        const Result<void> read = archive.Lines(entries, datumOf, [&](std::size_t i, const catalogue::Polyline& piece) {
            if (code >= visited[i].size() || visited[i].test(code))
                return;
            for (std::size_t k = 0; k < piece.points.size(); ++k) {
                const bool starts = k == 0 || piece.starts[k];
                index.AddLine(starts ? piece.points[k] : piece.points[k - 1], piece.points[k], visited[i]);
            }
        });
        if (!read)
            return std::nullopt;
        for (std::size_t i = 0; i < entries.size(); ++i)
            found[i] = found[i] && entries[i].isTrack && code < visited[i].size() && visited[i].test(code);
    }
    return found;
}

QString SearchText(const TrackSearch& search)
{
    QStringList parts;
    if (search.near) {
        const double m = search.near->metres;
        const QString radius = m >= 1000 ? QStringLiteral("%1 km").arg(m / 1000, 0, 'g', 4)
                                         : QStringLiteral("%1 m").arg(std::round(m));
        parts << QStringLiteral("%1, %2 から %3 以内")
                     .arg(search.near->place.latitude, 0, 'f', 5)
                     .arg(search.near->place.longitude, 0, 'f', 5)
                     .arg(radius);
    }
    if (search.prefecture)
        parts << QStringLiteral("%1を通る").arg(search.prefectureName);
    if (search.within)
        parts << QStringLiteral("範囲 %1, %2 – %3, %4")
                     .arg(search.within->south, 0, 'f', 4)
                     .arg(search.within->west, 0, 'f', 4)
                     .arg(search.within->north, 0, 'f', 4)
                     .arg(search.within->east, 0, 'f', 4);
    const auto day = [](int d) {
        return QStringLiteral("%1-%2-%3").arg(d / 10000, 4, 10, QLatin1Char('0')).arg(d / 100 % 100, 2, 10, QLatin1Char('0')).arg(d % 100, 2, 10, QLatin1Char('0'));
    };
    if (search.since || search.until)
        parts << QStringLiteral("%1 – %2").arg(search.since ? day(*search.since) : QString(),
                                              search.until ? day(*search.until) : QString());
    return parts.join(QStringLiteral("、"));
}

}  // namespace zelm::ui
