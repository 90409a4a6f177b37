// The exact tests a search ends with: whether a track's points and the lines between them come
// within a distance of a place, or into a box. The catalogue's R*Tree only finds candidates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/position.h"

namespace zelm::geo {
class ProjApi;
}

namespace zelm::catalogue {

// Tracks that pass within `metres` of a place (WGS84 geodesic distance).
struct NearPlace {
    geo::Position place;
    double metres = 100;
};

// Tracks with a point or a line in a box of latitudes and longitudes (edges included). A box
// whose west is east of its east crosses the 180th meridian: from west on to 180, and from -180 to
// east. Longitudes are taken round the Earth: -180 and 180 are one meridian.
struct LatLonBox {
    double south = 0, west = 0, north = 0, east = 0;
};

// A box in stored units (1/28800 degree), edges included, as the R*Tree holds them.
struct UnitBox {
    std::int64_t south = 0, west = 0, north = 0, east = 0;
};

// The boxes in stored units (east longitudes, 0 to 180 degrees) that hold every position within
// `near.metres` of the place, widened by `marginUnits` on every side (a datum shift's bound): one,
// or two where the reach crosses the 180th meridian (a place at -179.9999 reaches 179.9999), none
// where it holds no stored position.
std::vector<UnitBox> CandidateBoxes(const NearPlace& near, double marginLatUnits);

// The boxes in stored units that hold `box`, widened as above.
std::vector<UnitBox> CandidateBoxes(const LatLonBox& box, double marginLatUnits);

// One box that holds all of CandidateBoxes() (south above north when there are none).
UnitBox CandidateBox(const NearPlace& near, double marginLatUnits);
UnitBox CandidateBox(const LatLonBox& box, double marginLatUnits);

// How far, in stored units of latitude, a line between two stored positions can run north of the
// box of its ends: a geodesic bows towards the pole (half a metre for 2 km at 35 degrees).
// `lengthUnits` is the line's length as the hypotenuse of its differences in stored units and
// `northUnits` its northernmost end's latitude.
std::int64_t BulgeUnits(double lengthUnits, std::uint32_t northUnits);

// The WGS84 length of the line between two stored positions, in metres: PROJ's geodesic for
// lines longer than about a kilometre, and for shorter ones the ellipsoid's radii of curvature at
// the middle latitude, which differ from the geodesic by less than a millionth of a millimetre per
// metre (a 65,535-point walk's length agrees with PROJ's to well under a millimetre).
double SegmentMetres(const geo::ProjApi& proj, const geo::Position& a, const geo::Position& b);

// The most a position in the Tokyo datum moves when converted to WGS84 (PROJ's transformation),
// in stored units of latitude; a longitude margin is this over the cosine of the latitude.
inline constexpr double kTokyoShiftBoundUnits = 40 * 8;  // 40 arc-seconds

// PROJ's geodesic routines, loaded when a test first needs them: most lines are settled on the
// ellipsoid's tangent plane, and loading PROJ (some forty libraries) costs a short search more than
// its answer.
class Geodesics {
public:
    // The routines, or nullptr when PROJ cannot be loaded (Error() says why).
    const geo::ProjApi* Get();
    const std::string& Error() const { return error_; }

    // A position's image on the auxiliary sphere of reduced latitude (a unit vector), which the
    // bounds on the sphere take; the last few are remembered, as the place searched and the end a
    // line shares with the next are asked again and again.
    struct Image {
        double x, y, z;
    };
    Image ImageOf(const geo::Position& q);
    // The same for the place a search asks about, remembered apart from the lines' ends.
    Image PlaceImageOf(const geo::Position& place);

    // How far in latitude and longitude (degrees) a position within `metres` of `place` can be,
    // as CandidateBoxes() reaches (a longitude reach of 360: every meridian); the last is
    // remembered, as every line of a search asks it for the same place.
    struct Reach {
        double latitude, longitude;
    };
    Reach ReachOf(const geo::Position& place, double metres);

    // A position's image, worked out afresh (the same figures ImageOf gives).
    static Image ImageAt(const geo::Position& q);

private:
    const geo::ProjApi* proj_ = nullptr;
    std::string error_;
    struct Remembered {
        geo::Position at{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
        Image image{};
    };
    std::array<Remembered, 4> images_{};
    Remembered place_;
    std::size_t next_ = 0;
    geo::Position reachAt_{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    double reachMetres_ = std::numeric_limits<double>::quiet_NaN();
    Reach reach_{};
};

// The most the image of a geodesic on the auxiliary sphere (reduced latitude, the same longitude)
// strays from the great circle through its ends' images, as an angle (radians), for ends whose
// images are `angle` apart; for ends 800 km apart some 90 m.
double GeodesicImageBand(double angle);

struct Polyline;

// Where the great circles through the images of a run's lines lie, for a piece of long lines: each
// line's pole (the unit normal of its great circle, turned to the north) within `spread` radians of
// the unit vector `pole`, and each line's image within `band` radians (GeodesicImageBand) of its
// great circle. A place whose image is further from the circles than the radius allows is near none
// of the lines. Each line's own pole is kept too, each coordinate in 16 bits (within 2.7e-5 of
// the pole, some 170 m), to pass over the lines whose circle keeps clear of the place.
struct LineCircles {
    double x = 0, y = 0, z = 0;  // the pole
    double spread = 0, band = 0;
    std::vector<std::array<std::int16_t, 3>> poles;  // of each line, in order: 32767 times each coordinate

    // As bytes kept with a piece (five doubles in the machine's order, then three 16-bit numbers
    // for each line's pole, least significant byte first), and back (without the lines' poles
    // unless `withPoles`): nothing from a blob of another size or of figures no bound could come
    // from.
    std::string Bytes() const;
    static std::optional<LineCircles> FromBytes(std::string_view bytes, bool withPoles = true);
};

// The circles of the lines of `line` (every point joined to the one before it); nothing when it has
// no line, or a line whose ends' images are too close or too far apart for the bound on the sphere.
std::optional<LineCircles> CirclesOf(const Polyline& line);

// A line's pole (see LineCircles), for grouping lines whose great circles are alike.
Geodesics::Image PoleOf(const geo::Position& a, const geo::Position& b);

// Whether no line the circles describe comes within `near.metres` of the place (the same bound
// PolylineNear takes on each line: a millionth and a millimetre of room).
bool CirclesMiss(Geodesics& geodesics, const LineCircles& circles, const NearPlace& near);

// The lines of the circles (their numbers in LineCircles::poles) whose own pole does not show them
// clear of the place, into `out`.
void LinesNotClear(Geodesics& geodesics, const LineCircles& circles, const NearPlace& near, std::vector<std::size_t>& out);

// Whether the geodesic from a to b comes within `metres` of p (the ends included). False when
// PROJ was needed and could not be loaded (see Geodesics::Error()).
bool SegmentNear(Geodesics& geodesics, const geo::Position& p, const geo::Position& a, const geo::Position& b,
                 double metres);

// The geodesic distance from p to q, in metres.
double Distance(const geo::ProjApi& proj, const geo::Position& p, const geo::Position& q);

// Whether the straight line in latitude and longitude from a to b meets the box (edges included).
bool SegmentInBox(const LatLonBox& box, const geo::Position& a, const geo::Position& b);

// Whether p is in the box, edges included (longitudes round the Earth, see LatLonBox).
bool InBox(const LatLonBox& box, const geo::Position& p);

// The box as boxes that do not cross the 180th meridian (west <= east, within -180 to 180).
std::vector<LatLonBox> UnwrappedParts(const LatLonBox& box);

// A run of positions: each point joins the one before it unless it starts a new line.
struct Polyline {
    std::vector<geo::Position> points;
    std::vector<bool> starts;  // starts[i]: point i begins a line (point 0 always does)
};

// Whether any point of the runs, or any line between consecutive points, passes the test.
bool PolylineNear(Geodesics& geodesics, const Polyline& line, const NearPlace& near);
bool PolylineInBox(const Polyline& line, const LatLonBox& box);

}  // namespace zelm::catalogue
