/*
 * Parses a ZELM vector map: a magic tag, then a name and an attribution string, then areas (kind,
 * code, name, label, rings) and lines (kind, one ring). A Reader walks the bytes and keeps only
 * its first error, with the byte offset, so Parse can read on and check once at the end. Rings
 * hold delta-coded positions in hundred-thousandths of a degree; each ring is range-checked and
 * projected to the plane as it is read. IsLand tests areas by box and then by even-odd rings, and
 * Outline and PageOutline simplify the rings with Douglas-Peucker for exports.
 */
#include "map/offline_map.h"

#include "map/douglas_peucker.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zelm::map {
namespace {

// Every file starts with these eight bytes; ReadTitle and Parse read from right after them.
constexpr std::string_view kMagic = "ZELMVEC1";
constexpr double kUnitsPerDegree = 1e5;
// The most points one ring may claim: more than the whole world has, so a damaged count stops
// the reading instead of a huge allocation.
constexpr std::uint32_t kMaxRingPoints = 1u << 22;
// The largest step between two points, in file units: 360 degrees.
constexpr std::int64_t kMaxStep = 360 * 100000;

// Reads the file's fields in order; the first failure sticks and says where.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool Failed() const { return !error_.empty(); }
    const std::string& ErrorText() const { return error_; }
    bool AtEnd() const { return at_ == bytes_.size(); }

    // Reads `size` bytes little-endian, first byte lowest: bytes 01 02 give 0x0201, which is 513.
    // The sizes used are 1, 2 and 4, so the value fits 32 bits. After an earlier failure it reads
    // nothing and returns 0.
    std::uint32_t Fixed(int size)
    {
        if (Failed())
            return 0;
        if (bytes_.size() - at_ < static_cast<std::size_t>(size))
            return Fail("the file ends early"), 0;
        std::uint32_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += size;
        return v;
    }
    // The four bytes are taken as two's complement, so 0xFFFFFFFF reads as -1.
    std::int32_t Signed() { return static_cast<std::int32_t>(Fixed(4)); }

    // Reads a base-128 number, low seven bits first, where a set top bit means another byte
    // follows. It then undoes zigzag coding, so 0, 1, 2, 3 and 4 become 0, -1, 1, -2 and 2.
    std::int64_t Zigzag()
    {
        std::uint64_t v = 0;
        for (int shift = 0; !Failed(); shift += 7) {
            // Ten bytes already fill 64 bits, so an eleventh byte, or a run that reaches the end
            // of the input, fails instead of shifting past the width.
            if (shift > 63 || at_ == bytes_.size())
                return Fail("a number is cut short"), 0;
            const auto b = static_cast<unsigned char>(bytes_[at_++]);
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                break;
        }
        return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
    }

    // A two-byte length, then that many raw bytes with no terminator.
    std::string String()
    {
        const std::uint32_t n = Fixed(2);
        if (Failed() || bytes_.size() - at_ < n)
            return Fail("a name runs past the end"), std::string();
        std::string s(bytes_.substr(at_, n));
        at_ += n;
        return s;
    }

    // Reads a point count, a first point as two four-byte integers with longitude first, and then
    // one zigzag step per further point. `least` is the fewest points accepted: 3 for an area's
    // ring and 2 for a line.
    OfflineRing Ring(std::size_t least)
    {
        OfflineRing ring;
        const std::uint32_t n = Fixed(4);
        if (Failed())
            return ring;
        // Every point takes at least one byte, so a count larger than the bytes left is damage. It
        // is rejected before the reserve below can allocate for it.
        if (n < least || n > kMaxRingPoints || n > bytes_.size() - at_)
            return Fail("a line has " + std::to_string(n) + " points"), ring;
        // The running sums are 64-bit, so steps bounded by kMaxStep cannot overflow them.
        std::int64_t lon = Signed(), lat = Signed();
        ring.points.reserve(n);
        for (std::uint32_t i = 0; i < n && !Failed(); ++i) {
            if (i > 0) {
                // A step is less than once round the Earth: a larger one is damage, never added
                // up (nor let overflow).
                const std::int64_t dLon = Zigzag(), dLat = Zigzag();
                if (dLon > kMaxStep || dLon < -kMaxStep || dLat > kMaxStep || dLat < -kMaxStep)
                    return Fail("a line jumps off the Earth"), ring;
                lon += dLon;
                lat += dLat;
            }
            // Position takes latitude first, while the file stores longitude first.
            const geo::Position p{static_cast<double>(lat) / kUnitsPerDegree, static_cast<double>(lon) / kUnitsPerDegree};
            // Checked at every point, so steps that are each in range but add up past the edge
            // still fail: 17990000 plus a step of 20000 is 180.1 degrees.
            if (!(std::abs(p.latitude) <= 90 && std::abs(p.longitude) <= 180))
                return Fail("a point lies off the Earth"), ring;
            ring.points.push_back(p);
            ring.box.Add(p);
        }
        // Projected in the same order, so world[i] matches points[i].
        ring.world.reserve(ring.points.size());
        for (const geo::Position& p : ring.points)
            ring.world.push_back(MapProjection::ToWorld(p));
        return ring;
    }

    // The offset counts from just after the eight magic bytes, because bytes_ starts there.
    void Fail(const std::string& why)
    {
        if (!Failed())
            error_ = why + " (at byte " + std::to_string(at_) + ")";
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    std::string error_;
};

// Plane distance in degrees, with longitude as x. The projection parameter t is clamped to [0, 1],
// so past either end the nearer end counts, and a zero-length segment measures to a.
double DistanceToSegment(const geo::Position& p, const geo::Position& a, const geo::Position& b)
{
    const double dx = b.longitude - a.longitude, dy = b.latitude - a.latitude;
    const double px = p.longitude - a.longitude, py = p.latitude - a.latitude;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - t * dx, py - t * dy);
}


}  // namespace

// From the inverted default (south 90, north -90), the first Add sets all four sides to p.
void GeoBox::Add(const geo::Position& p)
{
    south = std::min(south, p.latitude);
    north = std::max(north, p.latitude);
    west = std::min(west, p.longitude);
    east = std::max(east, p.longitude);
}

// Reads only the two strings after the magic tag and ignores the rest, so a source can be listed
// without parsing its areas.
Result<std::pair<std::string, std::string>> OfflineMap::ReadTitle(std::string_view bytes)
{
    if (bytes.substr(0, kMagic.size()) != kMagic)
        return Error{"not a ZELM vector map (no ZELMVEC1 at its start)"};
    Reader r(bytes.substr(kMagic.size()));
    std::string name = r.String();
    std::string attribution = r.String();
    if (r.Failed())
        return Error{r.ErrorText()};
    return std::pair{std::move(name), std::move(attribution)};
}

// Fields come in order: the magic tag, name, attribution, area count and areas, line count and
// lines. Each loop stops at the first failure, and the error is checked once at the end.
Result<OfflineMap> OfflineMap::Parse(std::string_view bytes)
{
    if (bytes.substr(0, kMagic.size()) != kMagic)
        return Error{"not a ZELM vector map (no ZELMVEC1 at its start)"};
    Reader r(bytes.substr(kMagic.size()));
    OfflineMap m;
    m.name_ = r.String();
    m.attribution_ = r.String();
    const std::uint32_t areas = r.Fixed(4);
    for (std::uint32_t i = 0; i < areas && !r.Failed(); ++i) {
        OfflineArea a;
        const std::uint32_t kind = r.Fixed(1);
        a.code = static_cast<int>(r.Fixed(1));
        // A bad kind or code still lets the area's remaining fields be read. Because the failure
        // sticks, those reads give zeros and the loop ends.
        if (kind == 2 && (a.code < 1 || a.code > 47))
            r.Fail("a prefecture has the code " + std::to_string(a.code));
        else if (kind != 1 && kind != 2)
            r.Fail("an area of unknown kind " + std::to_string(kind));
        a.kind = static_cast<OfflineAreaKind>(kind);
        a.name = r.String();
        const std::int32_t lon = r.Signed(), lat = r.Signed();
        a.label = {lat / kUnitsPerDegree, lon / kUnitsPerDegree};
        const std::uint32_t rings = r.Fixed(4);
        for (std::uint32_t k = 0; k < rings && !r.Failed(); ++k) {
            a.rings.push_back(r.Ring(3));
            const GeoBox& b = a.rings.back().box;
            // Adding the two opposite corners of each ring's box makes the area's box cover every
            // ring.
            a.box.Add({b.south, b.west});
            a.box.Add({b.north, b.east});
        }
        m.areas_.push_back(std::move(a));
    }
    const std::uint32_t lines = r.Fixed(4);
    for (std::uint32_t i = 0; i < lines && !r.Failed(); ++i) {
        OfflineLine l;
        const std::uint32_t kind = r.Fixed(1);
        if (kind != 1 && kind != 2)
            r.Fail("a line of unknown kind " + std::to_string(kind));
        l.kind = static_cast<OfflineLineKind>(kind);
        l.ring = r.Ring(2);
        m.lines_.push_back(std::move(l));
    }
    // The whole input must be used: any bytes after the last line count as damage.
    if (!r.Failed() && !r.AtEnd())
        r.Fail("bytes follow the last line");
    if (r.Failed())
        return Error{r.ErrorText()};
    return m;
}

Result<OfflineMap> OfflineMap::Load(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // errno here is whatever the failed open left for strerror to describe.
    if (!in)
        return Error{path.string() + ": " + std::strerror(errno)};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Error{path.string() + ": could not be read"};
    auto m = Parse(bytes);
    if (!m)
        return Error{path.string() + ": " + m.Failure().message};
    return m;
}

// Even-odd ray casting: each edge that straddles p's latitude toggles the result when p lies west
// of that edge's crossing. The parity carries across all rings, so a hole inside an outer ring
// cancels it. A ring whose box misses p is skipped, which also keeps an empty ring (its box
// contains nothing) away from pts.size() - 1.
bool InsideRings(const std::vector<OfflineRing>& rings, const geo::Position& p)
{
    bool inside = false;
    for (const OfflineRing& ring : rings) {
        if (!ring.box.Contains(p))
            continue;
        const auto& pts = ring.points;
        for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const geo::Position &a = pts[i], &b = pts[j];
            // The straddle test requires the two latitudes to differ, so the division never
            // divides by zero.
            if ((a.latitude > p.latitude) != (b.latitude > p.latitude) &&
                p.longitude < (b.longitude - a.longitude) * (p.latitude - a.latitude) / (b.latitude - a.latitude) +
                                  a.longitude)
                inside = !inside;
        }
    }
    return inside;
}

bool OfflineMap::IsLand(const geo::Position& p) const
{
    for (const OfflineArea& a : areas_)
        if (a.box.Contains(p) && InsideRings(a.rings, p))
            return true;
    return false;
}

// Douglas-Peucker needs two fixed ends, which a closed ring lacks. The ring is split at its first
// point and at the point farthest from it, and each half is simplified separately. A ring of fewer
// than four points, or a tolerance of zero or below, comes back unchanged.
std::vector<geo::Position> SimplifyRing(const std::vector<geo::Position>& ring, double tolerance)
{
    if (tolerance <= 0 || ring.size() < 4)
        return ring;
    // The ring closed by its first point again, and the point farthest from it as a second anchor.
    std::vector<geo::Position> pts = ring;
    // The repeated first point at the end closes the second half back to the start.
    pts.push_back(ring.front());
    std::size_t far = 0;
    double farthest = -1;
    for (std::size_t i = 1; i < ring.size(); ++i) {
        const double d = std::hypot(ring[i].latitude - ring[0].latitude, ring[i].longitude - ring[0].longitude);
        if (d > farthest) {
            farthest = d;
            far = i;
        }
    }
    std::vector<bool> keep(pts.size(), false);
    keep[0] = keep[far] = keep.back() = true;
    const auto distance = [&pts](std::size_t i, std::size_t a, std::size_t b) {
        return DistanceToSegment(pts[i], pts[a], pts[b]);
    };
    MarkDouglasPeucker(0, far, tolerance, distance, keep);
    MarkDouglasPeucker(far, pts.size() - 1, tolerance, distance, keep);
    std::vector<geo::Position> out;
    // Stopping at i + 1 leaves out the appended closing point, even though it is marked to keep.
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
        if (keep[i])
            out.push_back(pts[i]);
    return out;
}

std::vector<OutlinePolygon> OfflineMap::Outline(double tolerance, const GeoBox& box) const
{
    std::vector<OutlinePolygon> out;
    for (const OfflineArea& a : areas_) {
        if (!box.Empty() && !a.box.Intersects(box))
            continue;
        OutlinePolygon poly{a.kind, a.code, a.name, {}};
        for (const OfflineRing& ring : a.rings) {
            std::vector<geo::Position> s = SimplifyRing(ring.points, tolerance);
            // A ring simplified below three points no longer encloses anything, so it is dropped;
            // an area left with no rings is dropped too.
            if (s.size() >= 3)
                poly.rings.push_back(std::move(s));
        }
        if (!poly.rings.empty())
            out.push_back(std::move(poly));
    }
    return out;
}

// Makes two passes over Outline: prefectures at 0.005 degrees, then other areas at 0.1. Each pass
// keeps only its own kind, so prefecture rings come before country rings.
std::vector<std::vector<geo::Position>> PageOutline(const OfflineMap& offline)
{
    constexpr double kPrefectureDegrees = 0.005, kWorldDegrees = 0.1;
    std::vector<std::vector<geo::Position>> rings;
    for (const bool prefectures : {true, false}) {
        for (OutlinePolygon& polygon : offline.Outline(prefectures ? kPrefectureDegrees : kWorldDegrees)) {
            if ((polygon.kind == OfflineAreaKind::Prefecture) != prefectures)
                continue;
            for (std::vector<geo::Position>& ring : polygon.rings)
                rings.push_back(std::move(ring));
        }
    }
    return rings;
}

}  // namespace zelm::map
