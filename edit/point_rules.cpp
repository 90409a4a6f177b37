#include "edit/point_rules.h"

#include <cmath>
#include <limits>

#include "geo/proj_api.h"

namespace zelm::edit {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const geo::ProjApi* Geodesic()
{
    const Result<const geo::ProjApi*> proj = geo::ProjApi::Load();
    return proj ? *proj : nullptr;
}

// WGS84's semi-major axis and first eccentricity squared.
constexpr double kEquatorMetres = 6378137.0;
constexpr double kE2 = 6.69437999014e-3;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180;

// The distance on the plane that touches the ellipsoid midway between a and b, with its radii of
// curvature there: within a small fraction of a per cent of the geodesic for places a few
// kilometres apart away from the poles, and nothing to trust elsewhere (see MoreThanMetresApart).
double FlatMetres(const geo::Position& a, const geo::Position& b)
{
    const double mid = (a.latitude + b.latitude) / 2 * kRadiansPerDegree;
    const double s = std::sin(mid);
    const double w = 1 - kE2 * s * s;
    const double prime = kEquatorMetres / std::sqrt(w);                // east-west radius of curvature
    const double meridian = kEquatorMetres * (1 - kE2) / (w * std::sqrt(w));  // north-south
    const double north = (b.latitude - a.latitude) * kRadiansPerDegree * meridian;
    const double east = (b.longitude - a.longitude) * kRadiansPerDegree * prime * std::cos(mid);
    return std::hypot(north, east);
}

// The index of the nearest place after i, or `places.size()`.
std::size_t NextPlace(std::span<const geo::Position> places, std::size_t i)
{
    do
        ++i;
    while (i < places.size() && !IsPlace(places[i]));
    return i;
}

}  // namespace

bool IsPlace(const geo::Position& p) { return !std::isnan(p.latitude) && !std::isnan(p.longitude); }

Result<std::vector<geo::Position>> PlacesOf(const track::Track& track, const geo::DatumShift* shift)
{
    const Result<const geo::ProjApi*> proj = geo::ProjApi::Load();
    if (!proj)
        return proj.Failure();
    std::vector<geo::Position> places(track.records.size(), geo::Position{kNaN, kNaN});
    for (std::uint32_t i = 0; i < places.size(); ++i) {
        if (track.Kind(i) != track::PointKind::Place)
            continue;
        const geo::Position stored = geo::PositionOf(track.records[i]);
        const geo::Position p = shift != nullptr ? shift->ToWgs84(stored) : stored;
        if (std::isfinite(p.latitude) && std::isfinite(p.longitude))
            places[i] = p;
    }
    return places;
}

bool MoreThanMetresApart(const geo::Position& a, const geo::Position& b, double metres)
{
    // The rules ask this of nearly every pair of consecutive places, and the plane answers at a
    // twentieth of the geodesic's cost wherever its answer cannot differ: the places within half a
    // degree of each other, short of 80 degrees north, the distance not within 1% of the limit.
    if (std::abs(a.latitude) < 80 && std::abs(b.latitude) < 80 && std::abs(a.latitude - b.latitude) < 0.5 &&
        std::abs(a.longitude - b.longitude) < 0.5) {
        const double flat = FlatMetres(a, b);
        if (flat < metres * 0.99)
            return false;
        if (flat > metres * 1.01)
            return true;
    }
    return GeodesicMetres(a, b) > metres;
}

double GeodesicMetres(const geo::Position& a, const geo::Position& b)
{
    const geo::ProjApi* proj = Geodesic();
    if (proj == nullptr)
        return kNaN;
    double metres = 0;
    proj->geodInverse(&proj->wgs84, a.latitude, a.longitude, b.latitude, b.longitude, &metres, nullptr, nullptr);
    return metres;
}

double LengthAlong(std::span<const geo::Position> places, std::uint32_t first, std::uint32_t last)
{
    const geo::ProjApi* proj = Geodesic();
    if (proj == nullptr)
        return kNaN;
    double length = 0;
    const std::size_t end = std::min<std::size_t>(std::size_t{last} + 1, places.size());
    const geo::Position* before = nullptr;
    for (std::size_t i = first; i < end; ++i) {
        if (!IsPlace(places[i])) {
            before = nullptr;
            continue;
        }
        if (before != nullptr) {
            double d = 0;
            proj->geodInverse(&proj->wgs84, before->latitude, before->longitude, places[i].latitude,
                              places[i].longitude, &d, nullptr, nullptr);
            length += d;
        }
        before = &places[i];
    }
    return length;
}

Indices FindNoFix(const track::Track& track)
{
    Indices found;
    for (std::uint32_t i = 0; i < WholeRecords(track); ++i)
        if (track.Kind(i) == track::PointKind::NoFix)
            found.push_back(i);
    return found;
}

Indices FindOffEarth(const track::Track& track)
{
    Indices found;
    for (std::uint32_t i = 0; i < WholeRecords(track); ++i)
        if (track.Kind(i) == track::PointKind::OffEarth)
            found.push_back(i);
    return found;
}

Indices FindRepeats(const track::Track& track)
{
    Indices found;
    for (std::uint32_t i = 1; i < WholeRecords(track); ++i) {
        const track::TrackPoint& a = track.records[i - 1];
        const track::TrackPoint& b = track.records[i];
        // The position only: the two bytes no field takes say nothing of where the point is.
        if (a.longitude == b.longitude && a.latitude == b.latitude)
            found.push_back(i);
    }
    return found;
}

Indices FindSpikes(std::span<const geo::Position> places, double metres)
{
    Indices found;
    const geo::ProjApi* proj = Geodesic();
    if (proj == nullptr)
        return found;
    const auto distance = [proj](const geo::Position& a, const geo::Position& b) {
        double d = 0;
        proj->geodInverse(&proj->wgs84, a.latitude, a.longitude, b.latitude, b.longitude, &d, nullptr, nullptr);
        return d;
    };
    // Almost every place lies near the one before it: only the few that do not are measured.
    const auto spike = [&](const geo::Position& before, const geo::Position& here, const geo::Position& after) {
        if (!MoreThanMetresApart(before, here, metres) || !MoreThanMetresApart(here, after, metres))
            return false;
        const double in = distance(before, here);
        const double out = distance(here, after);
        return in > metres && out > metres && distance(before, after) < std::min(in, out) / 4;
    };
    // Three places in a row: before, this one, after.
    std::size_t before = NextPlace(places, static_cast<std::size_t>(-1));
    std::size_t here = NextPlace(places, before);
    std::size_t after = NextPlace(places, here);
    while (after < places.size()) {
        if (spike(places[before], places[here], places[after])) {
            found.push_back(static_cast<std::uint32_t>(here));
            // The spike is not the place before the next one: the one before it stands.
            here = after;
            after = NextPlace(places, here);
            continue;
        }
        before = here;
        here = after;
        after = NextPlace(places, here);
    }
    return found;
}

std::vector<RecordRange> FindStillRuns(std::span<const geo::Position> places, double radius, int minPoints)
{
    std::vector<RecordRange> runs;
    if (Geodesic() == nullptr || minPoints < 1)
        return runs;
    const auto within = [radius](const geo::Position& a, const geo::Position& b) {
        return !MoreThanMetresApart(a, b, radius);
    };
    std::size_t first = NextPlace(places, static_cast<std::size_t>(-1));
    while (first < places.size()) {
        // Grows the run while the places stay near its first; a failed try costs under minPoints
        // distances, so the search is linear in the records for a given minPoints.
        std::size_t last = first;
        int count = 1;
        std::size_t next = NextPlace(places, first);
        while (next < places.size() && within(places[first], places[next])) {
            last = next;
            ++count;
            next = NextPlace(places, next);
        }
        if (count >= minPoints) {
            runs.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)});
            first = next;
        } else if (next >= places.size()) {
            break;  // too few places were left for a run, and later starts have fewer still
        } else {
            first = NextPlace(places, first);
        }
    }
    return runs;
}

Indices InsidesOf(std::span<const RecordRange> runs)
{
    Indices inside;
    for (const RecordRange& run : runs)
        for (std::uint32_t i = run.first + 1; i < run.last; ++i)
            inside.push_back(i);
    return inside;
}

Indices FindGaps(std::span<const geo::Position> places, double metres)
{
    Indices starts;
    std::size_t before = NextPlace(places, static_cast<std::size_t>(-1));
    if (before >= places.size())
        return starts;
    for (std::size_t here = NextPlace(places, before); here < places.size(); here = NextPlace(places, here)) {
        if (MoreThanMetresApart(places[before], places[here], metres))
            starts.push_back(static_cast<std::uint32_t>(before + 1));
        before = here;
    }
    return starts;
}

}  // namespace zelm::edit
