#include "catalogue/search_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "geo/proj_api.h"

namespace zelm::catalogue {
namespace {

constexpr double kUnitsPerDegree = 28800;
constexpr double kPi = 3.14159265358979323846;
// The smallest radius of curvature of the WGS84 ellipsoid (the meridian's, at the equator) and
// its equatorial radius: a distance on the ground is at least this many radians of latitude.
constexpr double kMeridianRadiusMin = 6335439.0;
constexpr double kEquatorRadius = 6378137.0;
constexpr std::int64_t kMaxLatUnits = 90 * 28800;
constexpr std::int64_t kMaxLonUnits = 180 * 28800;

std::int64_t Floor(double units) { return static_cast<std::int64_t>(std::floor(units)); }
std::int64_t Ceil(double units) { return static_cast<std::int64_t>(std::ceil(units)); }

// The longitude margin, in units, that `latUnits` of latitude make at the box's most poleward
// latitude; the whole range where that nears the pole.
double LonMargin(double latUnits, double poleward)
{
    if (latUnits <= 0)
        return 0;
    const double c = std::cos(std::min(89.9, poleward) * kPi / 180);
    if (poleward >= 89.9 || c <= 1e-3)
        return static_cast<double>(kMaxLonUnits) * 2;
    return latUnits / c;
}

// The longitudes from west to east (in units; east - west less than a turn means a stretch that
// may cross the 180th meridian) as boxes within the stored range, appended to `out`.
void AppendBoxes(std::vector<UnitBox>& out, double south, double west, double north, double east)
{
    constexpr double kTurn = 360.0 * kUnitsPerDegree;
    const auto add = [&](double w, double e) {
        UnitBox box;
        box.south = std::max<std::int64_t>(Floor(south), 0);
        box.west = std::max<std::int64_t>(Floor(w), 0);
        box.north = std::min<std::int64_t>(Ceil(north), kMaxLatUnits);
        box.east = std::min<std::int64_t>(Ceil(e), kMaxLonUnits);
        if (box.south <= box.north && box.west <= box.east)
            out.push_back(box);
    };
    if (!(east - west < kTurn)) {
        add(0, static_cast<double>(kMaxLonUnits));
        return;
    }
    // West brought into [-180, 180): east is then below 540 degrees.
    const double turns = std::floor((west + kMaxLonUnits) / kTurn);
    west -= turns * kTurn;
    east -= turns * kTurn;
    add(west, std::min(east, static_cast<double>(kMaxLonUnits)));
    if (east > kMaxLonUnits)
        add(-static_cast<double>(kMaxLonUnits), east - kTurn);
}

UnitBox Hull(const std::vector<UnitBox>& boxes)
{
    if (boxes.empty())
        return UnitBox{1, 0, 0, 0};
    UnitBox hull = boxes.front();
    for (const UnitBox& b : boxes) {
        hull.south = std::min(hull.south, b.south);
        hull.west = std::min(hull.west, b.west);
        hull.north = std::max(hull.north, b.north);
        hull.east = std::max(hull.east, b.east);
    }
    return hull;
}

// A difference of longitudes taken the short way round, in [-180, 180] (std::remainder's, which
// only a difference outside that range needs).
double LonDifference(double to, double from)
{
    const double d = to - from;
    return d >= -180 && d <= 180 ? d : std::remainder(d, 360.0);
}

}  // namespace

UnitBox CandidateBox(const NearPlace& near, double marginLatUnits)
{
    return Hull(CandidateBoxes(near, marginLatUnits));
}

UnitBox CandidateBox(const LatLonBox& box, double marginLatUnits)
{
    return Hull(CandidateBoxes(box, marginLatUnits));
}

namespace {

// How far in latitude and longitude, in degrees, a position within `metres` of `place` can be (a
// unit more, for the rounding to stored units); a longitude reach of 360 takes every meridian.
Geodesics::Reach ReachAround(const geo::Position& place, double metres)
{
    // On the ground a distance d spans at most d / kMeridianRadiusMin radians of latitude; a
    // longitude span is widest at the circle's most poleward latitude (the sphere's
    // asin(sin(d/R) / cos(lat)), with the ellipsoid's equatorial radius and a percent to spare).
    const double dLat = metres / kMeridianRadiusMin * 180 / kPi * 1.01 + 1.0 / kUnitsPerDegree;
    const double poleward = std::min(90.0, std::abs(place.latitude) + dLat);
    double dLon = 360;
    const double c = std::cos(poleward * kPi / 180);
    const double s = std::sin(std::min(metres / kEquatorRadius * 1.01, kPi / 2));
    if (poleward < 89.99 && s < c)
        dLon = std::asin(s / c) * 180 / kPi * 1.01 + 1.0 / kUnitsPerDegree;
    return {dLat, dLon};
}

}  // namespace

std::vector<UnitBox> CandidateBoxes(const NearPlace& near, double marginLatUnits)
{
    const auto [dLat, dLon] = ReachAround(near.place, near.metres);
    const double poleward = std::min(90.0, std::abs(near.place.latitude) + dLat);
    const double margin = LonMargin(marginLatUnits, poleward + marginLatUnits / kUnitsPerDegree);
    std::vector<UnitBox> boxes;
    AppendBoxes(boxes, (near.place.latitude - dLat) * kUnitsPerDegree - marginLatUnits,
                (near.place.longitude - dLon) * kUnitsPerDegree - margin,
                (near.place.latitude + dLat) * kUnitsPerDegree + marginLatUnits,
                (near.place.longitude + dLon) * kUnitsPerDegree + margin);
    return boxes;
}

std::vector<UnitBox> CandidateBoxes(const LatLonBox& box, double marginLatUnits)
{
    const double poleward = std::max(std::abs(box.south), std::abs(box.north)) + marginLatUnits / kUnitsPerDegree;
    const double margin = LonMargin(marginLatUnits, poleward);
    // Across the 180th meridian: east a turn further on.
    const double east = box.west > box.east ? box.east + 360 : box.east;
    std::vector<UnitBox> boxes;
    AppendBoxes(boxes, box.south * kUnitsPerDegree - marginLatUnits - 1, box.west * kUnitsPerDegree - margin - 1,
                box.north * kUnitsPerDegree + marginLatUnits + 1, east * kUnitsPerDegree + margin + 1);
    return boxes;
}

std::int64_t BulgeUnits(double lengthUnits, std::uint32_t northUnits)
{
    // A unit is at most 3.9 m either way, so this bounds the line's length; a geodesic of length L
    // runs at most about L^2 tan(lat) / (8 R) poleward of the straight line between its ends:
    // taken twice over, plus a unit.
    const double length = 3.9 * lengthUnits;
    const double lat = northUnits / kUnitsPerDegree;
    if (lat >= 89)
        return kMaxLatUnits;
    const double metres = length * length * (std::tan(lat * kPi / 180) + 1) / (4 * kMeridianRadiusMin);
    return 1 + Ceil(metres / 3.0);
}

double SegmentMetres(const geo::ProjApi& proj, const geo::Position& a, const geo::Position& b)
{
    const double dLat = b.latitude - a.latitude, dLon = b.longitude - a.longitude;
    if (std::abs(dLat) > 0.01 || std::abs(dLon) > 0.01 || std::max(a.latitude, b.latitude) > 85)
        return Distance(proj, a, b);
    // Radii of curvature of WGS84 at the middle latitude: meridian M and prime vertical N.
    constexpr double kE2 = 6.69437999014e-3;
    const double phi = (a.latitude + b.latitude) / 2 * kPi / 180;
    const double s = std::sin(phi);
    const double w2 = 1 - kE2 * s * s;
    const double n = kEquatorRadius / std::sqrt(w2);
    const double m = n * (1 - kE2) / w2;
    const double y = m * dLat * kPi / 180, x = n * std::cos(phi) * dLon * kPi / 180;
    return std::sqrt(x * x + y * y);
}

double Distance(const geo::ProjApi& proj, const geo::Position& p, const geo::Position& q)
{
    double metres = 0;
    proj.geodInverse(&proj.wgs84, p.latitude, p.longitude, q.latitude, q.longitude, &metres, nullptr, nullptr);
    return metres;
}

namespace {

constexpr double kFlattening = 1 / 298.257223563;

// GeodesicImageBand's two parts for the arc sigma on the auxiliary sphere, with the bow's
// 1 / cos(sigma / 2) - 1 given.
double ImageBand(double sigma, double bow)
{
    constexpr double kF = kFlattening;
    return 1.01 * ((2 * kF + kF * kF) * bow + 0.002 * kF * sigma / 4) + 1e-15;
}

// GeodesicImageBand() for an angle of at most 60 degrees, without a trigonometric function: for
// x up to 0.55, 1 / cos(x) - 1 is at most 0.6 x^2.
double GeodesicImageBandAtMost60(double angle)
{
    const double sigma = angle / (1 - kFlattening);
    return ImageBand(sigma, 0.6 * (sigma / 2) * (sigma / 2));
}

}  // namespace

double GeodesicImageBand(double angle)
{
    // The geodesic's arc sigma on the auxiliary sphere (Bessel's) is at most its length over
    // b = a (1 - f), which is at most the distance between the images over a (1 - f): at most
    // angle / (1 - f).
    //
    // Along the arc, the geodesic's point is that of a great circle G(sigma) on the auxiliary
    // sphere turned about the axis by the longitude's drift -f sin(alpha0) I3(sigma), where I3's
    // slope (2 - f) / (1 + (1 - f) sqrt(1 + k^2 sin^2 sigma)) lies between 1 - 0.002 and 1 (k^2 is at
    // most e'^2). The drift is then a straight function k sigma of the arc, |k| <= f, but for at
    // most 0.002 f sigma1 / 4, which moves a point by no more. The curve Y = Rz(k sigma) G(sigma)
    // has Y'' = -Y + Rz(k sigma) (k^2 z x (z x G) + 2 k z x G'), so with n the unit normal of the
    // great circle through its ends, h = n . Y has h(0) = h(sigma1) = 0 and |h'' + h| <= Q = 2f + f^2;
    // on an arc shorter than pi the Green's function of d^2 + 1 gives
    // |h| <= Q (1 / cos(sigma1 / 2) - 1). An angle is within a percent of its sine here.
    const double sigma = angle / (1 - kFlattening);
    if (!(sigma < 3))
        return kPi;
    return ImageBand(sigma, 1 / std::cos(sigma / 2) - 1);
}

namespace {

// The distance between two positions less than a tenth of a degree apart (some 11 km) on the
// ellipsoid's tangent plane at their middle latitude (SegmentMetres' formula): within a few
// centimetres of the geodesic's; -1 for positions farther apart or near a pole, which only the
// geodesic measures.
double RoughMetres(const geo::Position& a, const geo::Position& b)
{
    const double dLat = b.latitude - a.latitude;
    if (std::abs(dLat) > 0.1)
        return -1;
    const double dLon = LonDifference(b.longitude, a.longitude);
    if (std::abs(dLon) > 0.1 || std::max(std::abs(a.latitude), std::abs(b.latitude)) > 80)
        return -1;
    constexpr double kE2 = 6.69437999014e-3;
    const double phi = (a.latitude + b.latitude) / 2 * kPi / 180;
    const double s = std::sin(phi);
    const double w2 = 1 - kE2 * s * s;
    const double n = kEquatorRadius / std::sqrt(w2);
    const double m = n * (1 - kE2) / w2;
    const double y = m * dLat * kPi / 180, x = n * std::cos(phi) * dLon * kPi / 180;
    return std::sqrt(x * x + y * y);
}

// A percent and a metre of room either way around the rough figures: well over their error.
bool RoughlyFar(double rough, double metres) { return rough >= 0 && rough > metres * 1.01 + 1; }
bool RoughlyNear(double rough, double metres) { return rough >= 0 && rough < metres * 0.99 - 1; }

// Whether the WGS84 distance from p to the geodesic from a to b is clearly more than `metres` (a
// millionth and a millimetre for the rounding), by a bound without a geodesic; false where the
// bound gives nothing (a line shorter than a metre or longer than some 8,000 km).
//
// Each position is taken to the sphere of the equatorial radius at its reduced latitude beta
// (tan beta = (1 - f) tan phi) and its longitude. That map stretches a length on the ellipsoid by
// a factor between 1 (along a parallel, and along a meridian at the poles) and 1 / (1 - f) (along
// a meridian at the equator), so a distance on the ellipsoid is at least (1 - f) times the
// distance between the images, and the line's image is at most D / (1 - f) long, D being the
// distance between its ends' images. The image keeps within GeodesicImageBand() of the great
// circle through its ends' images. Two bounds follow: the distance from p's image to that great
// circle less that band, and the triangle inequality's ellipse around the ends. The first is
// tried without a trigonometric function before the two are worked out: an angle is at least its
// sine, and one of at most 60 degrees at most pi / 3 times its chord.
bool SphereRejects(const Geodesics::Image& pa, const Geodesics::Image& va, const Geodesics::Image& vb, double metres)
{
    constexpr double kF = 1 / 298.257223563;
    const double enough = metres * (1 + 1e-6) + 1e-3;
    using Vec = Geodesics::Image;
    const auto dot = [](const Vec& u, const Vec& v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
    const auto cross = [](const Vec& u, const Vec& v) {
        return Vec{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    };
    const auto angle = [&](const Vec& u, const Vec& v) {
        const Vec c = cross(u, v);
        return std::atan2(std::sqrt(dot(c, c)), dot(u, v));
    };
    const Vec normal = cross(va, vb);
    const double sine = std::sqrt(dot(normal, normal));
    const double cosine = dot(va, vb);
    const double chord = std::sqrt(std::max(0.0, 2 - 2 * cosine));
    if (cosine >= 0.5 && chord * kEquatorRadius > 2 && sine > 0) {
        const double offCircle = kEquatorRadius * std::min(1.0, std::abs(dot(pa, normal)) / sine);
        const double band = kEquatorRadius * GeodesicImageBandAtMost60(chord * kPi / 3);
        if ((1 - kF) * (offCircle - band) > enough)
            return true;
    }
    const double d = kEquatorRadius * std::atan2(sine, cosine);
    if (!(d > 1) || d > 0.4 * kPi * kEquatorRadius)
        return false;
    const double offCircle = kEquatorRadius * std::asin(std::min(1.0, std::abs(dot(pa, normal)) / sine));
    const double band = kEquatorRadius * GeodesicImageBand(d / kEquatorRadius);
    const double ellipse = (kEquatorRadius * (angle(pa, va) + angle(pa, vb)) - d / (1 - kF)) / 2;
    return (1 - kF) * std::max(offCircle - band, ellipse) > enough;
}

// A lower bound of the WGS84 distance between two positions: (1 - f) times that of their images
// (see SphereRejects).
double SpherePointLowerBound(const geo::Position& p, const geo::Position& q)
{
    constexpr double kF = 1 / 298.257223563;
    const auto beta = [](double latitude) {
        const double phi = latitude * kPi / 180;
        return std::atan2((1 - kF) * std::sin(phi), std::cos(phi));
    };
    const double b1 = beta(p.latitude), b2 = beta(q.latitude);
    const double dl = (q.longitude - p.longitude) * kPi / 180;
    // The haversine's angle, well conditioned for short and long arcs alike below the antipode.
    const double h = std::sin((b2 - b1) / 2) * std::sin((b2 - b1) / 2) +
                     std::cos(b1) * std::cos(b2) * std::sin(dl / 2) * std::sin(dl / 2);
    return (1 - kF) * kEquatorRadius * 2 * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

// Whether the place lies outside the box of the geodesic from a to b (the box of its ends,
// widened poleward by the most the geodesic bows, BulgeUnits) widened by `reach`: then the line
// cannot come within the radius. Only for lines that keep to one hemisphere, within 75 degrees of
// the equator and 60 degrees of longitude, whose longitude runs from one end's to the other's;
// false for any other.
bool OutsideLineBox(const Geodesics::Reach& reach, const geo::Position& p, const geo::Position& a,
                    const geo::Position& b)
{
    const double lo = std::min(a.latitude, b.latitude), hi = std::max(a.latitude, b.latitude);
    if (reach.longitude >= 180 || (lo < 0 && hi > 0) || std::max(-lo, hi) > 75)
        return false;
    const double dl = LonDifference(b.longitude, a.longitude);
    if (std::abs(dl) > 60)
        return false;
    const double east = LonDifference(p.longitude, a.longitude);
    if (east + reach.longitude < std::min(0.0, dl) || east - reach.longitude > std::max(0.0, dl))
        return true;
    // Towards the equator the line keeps within its ends; poleward it may bow.
    const bool north = lo >= 0;
    if (north ? p.latitude + reach.latitude < lo : p.latitude - reach.latitude > hi)
        return true;
    if (!(north ? p.latitude - reach.latitude > hi : p.latitude + reach.latitude < lo))
        return false;
    const double bulge =
        static_cast<double>(BulgeUnits(std::sqrt((hi - lo) * (hi - lo) + dl * dl) * kUnitsPerDegree,
                                       static_cast<std::uint32_t>(std::max(-lo, hi) * kUnitsPerDegree) + 1)) /
        kUnitsPerDegree;
    return north ? p.latitude - reach.latitude > hi + bulge : p.latitude + reach.latitude < lo - bulge;
}

// A lower bound of the WGS84 distance between two positions from their images (see SphereRejects):
// (1 - f) times the sphere's distance, which is at least the chord between them.
double ChordLowerBound(const Geodesics::Image& u, const Geodesics::Image& v)
{
    constexpr double kF = 1 / 298.257223563;
    const double x = u.x - v.x, y = u.y - v.y, z = u.z - v.z;
    return (1 - kF) * kEquatorRadius * std::sqrt(x * x + y * y + z * z);
}

// A point of a line: how far along it, where, its image, and how far from the place searched (or,
// where that is clearly more than the radius, a lower bound of it).
struct Station {
    double along;
    geo::Position at;
    Geodesics::Image image;
    double metres;
};

// Whether the geodesic from `from` towards `azimuth` comes within `metres` of the place between
// two of its points. A stretch is rejected by the triangle inequality's ellipse around its ends, or
// by the bound on the sphere, whose band narrows with the stretch's length; a longer stretch is
// halved and its halves taken in turn, the nearer first; a short one is searched for its least
// distance.
struct Along {
    // A stretch this short (in metres) is searched rather than halved: the sphere's band around it
    // is under 30 m.
    static constexpr double kSearched = 4000;

    Geodesics& geodesics;
    const geo::ProjApi& proj;
    const geo::Position& p;
    const geo::Position& from;
    double azimuth;
    double metres;

    // The distance from p, measured only where the chord's bound does not already put it past the
    // radius.
    double MetresTo(const geo::Position& q, const Geodesics::Image& image) const
    {
        const double bound = ChordLowerBound(geodesics.PlaceImageOf(p), image);
        return bound > metres * (1 + 1e-6) + 1e-3 ? bound : Distance(proj, p, q);
    }

    geo::Position PositionAt(double s) const
    {
        double lat = 0, lon = 0;
        proj.geodDirect(&proj.wgs84, from.latitude, from.longitude, azimuth, s, &lat, &lon, nullptr);
        return {lat, lon};
    }

    Station At(double s) const
    {
        const geo::Position q = PositionAt(s);
        const Geodesics::Image image = geodesics.ImageOf(q);
        return {s, q, image, MetresTo(q, image)};
    }

    // `bounded`: the sphere's bound was already taken on this stretch.
    bool Near(const Station& lo, const Station& hi, bool bounded) const
    {
        // Every point x of the stretch has d(p,x) >= d(p,lo) - d(lo,x) and >= d(p,hi) - d(x,hi), whose
        // sum gives d(p,x) >= (d(p,lo) + d(p,hi) - length) / 2: it stays outside an ellipse.
        if ((lo.metres + hi.metres - (hi.along - lo.along)) / 2 > metres)
            return false;
        if (hi.along - lo.along <= kSearched)
            return Searched(lo.along, hi.along);
        // A stretch of a geodesic is the geodesic between its ends.
        if (!bounded && SphereRejects(geodesics.PlaceImageOf(p), lo.image, hi.image, metres))
            return false;
        const Station middle = At((lo.along + hi.along) / 2);
        if (middle.metres <= metres)
            return true;
        if (lo.metres <= hi.metres)
            return Near(lo, middle, false) || Near(middle, hi, false);
        return Near(middle, hi, false) || Near(lo, middle, false);
    }

    // The distance from p along a geodesic shorter than a quarter of the Earth falls, then rises:
    // a golden-section search for its least value between lo and hi, ended as soon as it is close
    // enough.
    bool Searched(double lo, double hi) const
    {
        constexpr double kGolden = 0.6180339887498949;
        double x1 = hi - kGolden * (hi - lo), x2 = lo + kGolden * (hi - lo);
        const auto at = [&](double x) { return Distance(proj, p, PositionAt(x)); };
        double f1 = at(x1), f2 = at(x2);
        while (hi - lo > 1e-3) {
            if (f1 <= metres || f2 <= metres)
                return true;
            // The least distance lies in [lo, hi] (it falls, then rises), and no point of the line
            // comes nearer than a known distance less the way along the line to it: at most
            // f1 - (x1 - lo) before x1, (f1 + f2 - (x2 - x1)) / 2 between x1 and x2, f2 - (hi - x2)
            // after x2. Once all three are past the radius, the line misses it.
            const double floor = std::min({f1 - (x1 - lo), (f1 + f2 - (x2 - x1)) / 2, f2 - (hi - x2)});
            if (floor > metres)
                return false;
            if (f1 < f2) {
                hi = x2;
                x2 = x1;
                f2 = f1;
                x1 = hi - kGolden * (hi - lo);
                f1 = at(x1);
            } else {
                lo = x1;
                x1 = x2;
                f1 = f2;
                x2 = lo + kGolden * (hi - lo);
                f2 = at(x2);
            }
        }
        return std::min(f1, f2) <= metres;
    }
};

}  // namespace

Geodesics::Image Geodesics::ImageOf(const geo::Position& q)
{
    for (const Remembered& r : images_) {
        if (r.at.latitude == q.latitude && r.at.longitude == q.longitude)
            return r.image;
    }
    const Image image = ImageAt(q);
    images_[next_] = {q, image};
    next_ = (next_ + 1) % images_.size();
    return image;
}

Geodesics::Image Geodesics::PlaceImageOf(const geo::Position& place)
{
    if (!(place_.at.latitude == place.latitude && place_.at.longitude == place.longitude))
        place_ = {place, ImageAt(place)};
    return place_.image;
}

namespace {

// The sine and cosine of an angle of at most a half turn either way (a latitude or a longitude in
// radians), to within a few units in the last place: a table at every 64th of a half turn and
// the series of the rest (under 1/128 of a half turn, whose terms past the ninth power are below
// 1e-18). Several times quicker than the library's, for the bounds a search takes on every line.
struct SineCosine {
    double sine, cosine;
};

class SineTable {
public:
    static constexpr int kSteps = 64;  // to a half turn
    static constexpr int kMost = kSteps + 1;

    SineTable()
    {
        // The step split so that k times its first part is exact: its first 32 bits, and the rest
        // (from a long double pi).
        constexpr long double kPiLong = 3.141592653589793238462643383279502884L;
        const long double step = kPiLong / kSteps;
        high_ = static_cast<double>(static_cast<float>(step));
        low_ = static_cast<double>(step - static_cast<long double>(high_));
        for (int k = -kMost; k <= kMost; ++k) {
            const long double angle = step * k;
            sine_[k + kMost] = static_cast<double>(std::sin(angle));
            cosine_[k + kMost] = static_cast<double>(std::cos(angle));
        }
    }

    SineCosine Of(double x) const
    {
        const double nearest = x * (kSteps / kPi);
        if (!(std::abs(nearest) < kMost))
            return {std::sin(x), std::cos(x)};
        const double k = static_cast<int>(nearest + (nearest < 0 ? -0.5 : 0.5));
        const double d = (x - k * high_) - k * low_;
        const double d2 = d * d;
        const double sd = d * (1 - d2 / 6 * (1 - d2 / 20 * (1 - d2 / 42 * (1 - d2 / 72))));
        const double cd = 1 - d2 / 2 * (1 - d2 / 12 * (1 - d2 / 30 * (1 - d2 / 56)));
        const int i = static_cast<int>(k) + kMost;
        return {sine_[i] * cd + cosine_[i] * sd, cosine_[i] * cd - sine_[i] * sd};
    }

private:
    double high_ = 0, low_ = 0;
    std::array<double, 2 * kMost + 1> sine_{}, cosine_{};
};

const SineTable kSineTable;

SineCosine SinCos(double x) { return kSineTable.Of(x); }

}  // namespace

Geodesics::Image Geodesics::ImageAt(const geo::Position& q)
{
    // The reduced latitude's cosine and sine from tan beta = (1 - f) tan phi.
    constexpr double kF = 1 / 298.257223563;
    const SineCosine phi = SinCos(q.latitude * kPi / 180), lambda = SinCos(q.longitude * kPi / 180);
    const double c = phi.cosine, s = (1 - kF) * phi.sine;
    const double h = std::sqrt(c * c + s * s);
    const double cb = c / h;
    return {cb * lambda.cosine, cb * lambda.sine, s / h};
}

Geodesics::Reach Geodesics::ReachOf(const geo::Position& place, double metres)
{
    if (!(reachAt_.latitude == place.latitude && reachAt_.longitude == place.longitude && reachMetres_ == metres)) {
        reach_ = ReachAround(place, metres);
        reachAt_ = place;
        reachMetres_ = metres;
    }
    return reach_;
}

const geo::ProjApi* Geodesics::Get()
{
    if (proj_ == nullptr && error_.empty()) {
        const Result<const geo::ProjApi*> loaded = geo::ProjApi::Load();
        if (loaded)
            proj_ = *loaded;
        else
            error_ = loaded.Failure().message;
    }
    return proj_;
}

bool SegmentNear(Geodesics& geodesics, const geo::Position& p, const geo::Position& a, const geo::Position& b,
                 double metres)
{
    // The rough figures settle most lines at once: one end clearly near, or the ellipse below
    // clearly missed; only the rest take PROJ's geodesics.
    const double ra = RoughMetres(p, a), rb = RoughMetres(p, b), rl = RoughMetres(a, b);
    if (RoughlyNear(ra, metres) || RoughlyNear(rb, metres))
        return true;
    if (ra >= 0 && rb >= 0 && rl >= 0 && RoughlyFar((ra + rb - rl * 1.01) / 2, metres))
        return false;
    // A line shorter than 2.5 km near the place: its distance on the tangent plane at the place,
    // within centimetres of the geodesic's where it matters (where it comes near the radius), so
    // only a line within 0.2% and a metre of the radius takes PROJ.
    if (ra >= 0 && rb >= 0 && rl >= 0 && rl < 2500) {
        constexpr double kE2 = 6.69437999014e-3;
        const double phi = p.latitude * kPi / 180;
        const double sn = std::sin(phi);
        const double w2 = 1 - kE2 * sn * sn;
        const double n = kEquatorRadius / std::sqrt(w2);
        const double m = n * (1 - kE2) / w2;
        const double kx = n * std::cos(phi) * kPi / 180, ky = m * kPi / 180;
        const double ax = LonDifference(a.longitude, p.longitude) * kx, ay = (a.latitude - p.latitude) * ky;
        const double bx = LonDifference(b.longitude, p.longitude) * kx, by = (b.latitude - p.latitude) * ky;
        const double dx = bx - ax, dy = by - ay;
        const double len2 = dx * dx + dy * dy;
        const double t = len2 > 0 ? std::clamp(-(ax * dx + ay * dy) / len2, 0.0, 1.0) : 0.0;
        const double d = std::hypot(ax + t * dx, ay + t * dy);
        if (d < metres * 0.998 - 1)
            return true;
        if (d > metres * 1.002 + 1)
            return false;
    }
    // A line too long for those figures (or near a pole): its box, widened by the radius and by
    // the most a geodesic bows poleward, rejects it when the place lies outside; then a bound on
    // the sphere when it passes clearly wide of the place (a millionth and a millimetre for the
    // rounding).
    if (OutsideLineBox(geodesics.ReachOf(p, metres), p, a, b))
        return false;
    const Geodesics::Image ia = geodesics.ImageOf(a), ib = geodesics.ImageOf(b);
    if (SphereRejects(geodesics.PlaceImageOf(p), ia, ib, metres))
        return false;
    const geo::ProjApi* loaded = geodesics.Get();
    if (loaded == nullptr)
        return false;
    const geo::ProjApi& proj = *loaded;
    double length = 0, azimuth = 0;
    proj.geodInverse(&proj.wgs84, a.latitude, a.longitude, b.latitude, b.longitude, &length, &azimuth, nullptr);
    const Along line{geodesics, proj, p, a, azimuth, metres};
    const Station from{0, a, ia, line.MetresTo(a, ia)}, to{length, b, ib, line.MetresTo(b, ib)};
    if (from.metres <= metres || to.metres <= metres)
        return true;
    return line.Near(from, to, true);
}

std::string LineCircles::Bytes() const
{
    const double figures[5] = {x, y, z, spread, band};
    std::string bytes(sizeof figures, '\0');
    std::memcpy(bytes.data(), figures, sizeof figures);
    for (const std::array<std::int16_t, 3>& pole : poles) {
        for (const std::int16_t c : pole) {
            const auto u = static_cast<std::uint16_t>(c);
            bytes.push_back(static_cast<char>(u & 0xff));
            bytes.push_back(static_cast<char>(u >> 8));
        }
    }
    return bytes;
}

std::optional<LineCircles> LineCircles::FromBytes(std::string_view bytes, bool withPoles)
{
    double figures[5];
    if (bytes.size() < sizeof figures || (bytes.size() - sizeof figures) % 6 != 0)
        return std::nullopt;
    std::memcpy(figures, bytes.data(), sizeof figures);
    LineCircles c{figures[0], figures[1], figures[2], figures[3], figures[4], {}};
    const double length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    if (!(std::abs(length - 1) < 1e-9) || !(c.spread >= 0) || !(c.band >= 0))
        return std::nullopt;
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data()) + sizeof figures;
    const std::size_t n = withPoles ? (bytes.size() - sizeof figures) / 6 : 0;
    c.poles.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t at = 6 * i + 2 * k;
            c.poles[i][k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(u[at] | u[at + 1] << 8));
        }
    }
    return c;
}

Geodesics::Image PoleOf(const geo::Position& a, const geo::Position& b)
{
    const Geodesics::Image u = Geodesics::ImageAt(a), v = Geodesics::ImageAt(b);
    Geodesics::Image n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!(length > 0))
        return {0, 0, 1};
    const double sign = n.z < 0 ? -1 : 1;
    return {sign * n.x / length, sign * n.y / length, sign * n.z / length};
}

std::optional<LineCircles> CirclesOf(const Polyline& line)
{
    // Each line's pole and band; then the pole of the piece, their mean, and how far the furthest
    // lies from it (a millionth of a millimetre's angle more, for the rounding).
    std::vector<Geodesics::Image> poles;
    double band = 0;
    for (std::size_t i = 1; i < line.points.size(); ++i) {
        if (line.starts[i])
            continue;
        const Geodesics::Image u = Geodesics::ImageAt(line.points[i - 1]), v = Geodesics::ImageAt(line.points[i]);
        const double x = u.y * v.z - u.z * v.y, y = u.z * v.x - u.x * v.z, z = u.x * v.y - u.y * v.x;
        const double sine = std::sqrt(x * x + y * y + z * z);
        const double angle = std::atan2(sine, u.x * v.x + u.y * v.y + u.z * v.z);
        // As SphereRejects: no bound for a line under a metre or over some 8,000 km.
        if (!(angle * kEquatorRadius > 1) || angle * kEquatorRadius > 0.4 * kPi * kEquatorRadius)
            return std::nullopt;
        const double sign = z < 0 ? -1 : 1;
        poles.push_back({sign * x / sine, sign * y / sine, sign * z / sine});
        band = std::max(band, GeodesicImageBand(angle));
    }
    if (poles.empty())
        return std::nullopt;
    Geodesics::Image mean{0, 0, 0};
    for (const Geodesics::Image& n : poles) {
        mean.x += n.x;
        mean.y += n.y;
        mean.z += n.z;
    }
    const double length = std::sqrt(mean.x * mean.x + mean.y * mean.y + mean.z * mean.z);
    if (!(length > 0))
        return std::nullopt;
    LineCircles circles{mean.x / length, mean.y / length, mean.z / length, 0, band, {}};
    for (const Geodesics::Image& n : poles) {
        const double x = n.y * circles.z - n.z * circles.y, y = n.z * circles.x - n.x * circles.z,
                     z = n.x * circles.y - n.y * circles.x;
        const double angle =
            std::atan2(std::sqrt(x * x + y * y + z * z), n.x * circles.x + n.y * circles.y + n.z * circles.z);
        circles.spread = std::max(circles.spread, angle);
    }
    circles.spread += 1e-12;
    for (const Geodesics::Image& n : poles) {
        const auto q = [](double c) { return static_cast<std::int16_t>(std::lround(std::clamp(c, -1.0, 1.0) * 32767)); };
        circles.poles.push_back({q(n.x), q(n.y), q(n.z)});
    }
    return circles;
}

bool CirclesMiss(Geodesics& geodesics, const LineCircles& circles, const NearPlace& near)
{
    // A line i's great circle C_i has its pole within `spread` of the piece's; the place's image p
    // is then at least asin(|pole . p|) - spread from it. The line's image keeps within `band` of
    // C_i, and the distance on the ellipsoid is at least (1 - f) times the sphere's: the line is
    // further than the radius once asin(|pole . p|) > spread + band + enough / ((1 - f) R), as
    // SphereRejects finds it for each line.
    constexpr double kF = 1 / 298.257223563;
    const double enough = near.metres * (1 + 1e-6) + 1e-3;
    const double reach = circles.spread + circles.band + enough / ((1 - kF) * kEquatorRadius);
    if (!(reach < kPi / 2))
        return false;
    const Geodesics::Image p = geodesics.PlaceImageOf(near.place);
    return std::abs(p.x * circles.x + p.y * circles.y + p.z * circles.z) > std::sin(reach) * (1 + 1e-12) + 1e-15;
}

void LinesNotClear(Geodesics& geodesics, const LineCircles& circles, const NearPlace& near, std::vector<std::size_t>& out)
{
    // As CirclesMiss for each line's own pole, whose coordinates are each within 0.5 / 32767 of
    // the true one's: |pole . p| within 2.7e-5 of the true figure (3e-5 taken).
    out.clear();
    constexpr double kF = 1 / 298.257223563;
    const double enough = near.metres * (1 + 1e-6) + 1e-3;
    const double reach = circles.band + enough / ((1 - kF) * kEquatorRadius);
    const double clear = reach < kPi / 2 ? (std::sin(reach) * (1 + 1e-12) + 3e-5) * 32767 : INFINITY;
    const Geodesics::Image p = geodesics.PlaceImageOf(near.place);
    for (std::size_t i = 0; i < circles.poles.size(); ++i) {
        const std::array<std::int16_t, 3>& n = circles.poles[i];
        if (!(std::abs(p.x * n[0] + p.y * n[1] + p.z * n[2]) > clear))
            out.push_back(i);
    }
}

bool InBox(const LatLonBox& box, const geo::Position& p)
{
    if (p.latitude < box.south || p.latitude > box.north)
        return false;
    if (p.longitude >= box.west && p.longitude <= box.east)
        return true;
    // Round the Earth: how far east of the west edge the point is, against the box's width.
    const double width = box.west > box.east ? box.east - box.west + 360 : box.east - box.west;
    if (width >= 360)
        return true;
    double east = std::fmod(p.longitude - box.west, 360.0);
    if (east < 0)
        east += 360;
    return east <= width;
}

std::vector<LatLonBox> UnwrappedParts(const LatLonBox& box)
{
    if (box.west <= box.east)
        return {box};
    return {LatLonBox{box.south, box.west, box.north, 180}, LatLonBox{box.south, -180, box.north, box.east}};
}

bool SegmentInBox(const LatLonBox& box, const geo::Position& a, const geo::Position& b)
{
    if (InBox(box, a) || InBox(box, b))
        return true;
    if (box.west > box.east) {
        for (const LatLonBox& part : UnwrappedParts(box)) {
            if (SegmentInBox(part, a, b))
                return true;
        }
        return false;
    }
    // Liang-Barsky: the part of the line a + t (b - a), t in [0, 1], inside each pair of edges.
    const double dx = b.longitude - a.longitude, dy = b.latitude - a.latitude;
    double t0 = 0, t1 = 1;
    const auto clip = [&](double q, double r) {
        // Inside where q * t <= r.
        if (q == 0)
            return r >= 0;
        const double t = r / q;
        if (q < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        return t0 <= t1;
    };
    return clip(-dx, a.longitude - box.west) && clip(dx, box.east - a.longitude) && clip(-dy, a.latitude - box.south) &&
           clip(dy, box.north - a.latitude);
}

bool PolylineNear(Geodesics& geodesics, const Polyline& line, const NearPlace& near)
{
    const std::size_t n = line.points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const bool joined = i > 0 && !line.starts[i];
        const bool alone = !joined && (i + 1 == n || line.starts[i + 1]);
        if (joined && SegmentNear(geodesics, near.place, line.points[i - 1], line.points[i], near.metres))
            return true;
        if (alone) {
            const double rough = RoughMetres(near.place, line.points[i]);
            if (RoughlyNear(rough, near.metres))
                return true;
            if (!RoughlyFar(rough, near.metres) &&
                SpherePointLowerBound(near.place, line.points[i]) <= near.metres * (1 + 1e-6) + 1e-3 &&
                geodesics.Get() != nullptr &&
                Distance(*geodesics.Get(), near.place, line.points[i]) <= near.metres)
                return true;
        }
    }
    return false;
}

bool PolylineInBox(const Polyline& line, const LatLonBox& box)
{
    const std::size_t n = line.points.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (InBox(box, line.points[i]))
            return true;
        if (i > 0 && !line.starts[i] && SegmentInBox(box, line.points[i - 1], line.points[i]))
            return true;
    }
    return false;
}

}  // namespace zelm::catalogue
