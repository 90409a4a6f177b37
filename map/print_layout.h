// Maps on paper at a true scale: the paper sizes, where the map frame lies on a sheet, how many
// plane units a millimetre of paper holds at a scale and latitude, the tile level a printer's
// resolution needs, and which sheets a set of tracks is printed on (one sheet, a route book that
// follows the tracks, or a plain grid). Pure geometry, without Qt; the sheets are painted by
// ui/map/print_sheet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map/map_view.h"

namespace zelm::map {

// A size on paper, in millimetres.
struct SizeMm {
    double width = 0;
    double height = 0;
};

// A rectangle on paper in millimetres from the sheet's top-left corner (y down).
struct RectMm {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// A paper size as --paper names it: portrait dimensions, and the orientation when one is given.
struct Paper {
    std::string name;   // "A4", "letter"
    SizeMm portrait;    // width < height
    enum class Orientation { Either, Portrait, Landscape } orientation = Orientation::Either;

    // The sheet's size in that orientation.
    SizeMm Size(bool landscape) const
    {
        return landscape ? SizeMm{portrait.height, portrait.width} : portrait;
    }
};

// The paper sizes --paper takes: A4 A3 B4 B5 A5 (ISO A, JIS B) and letter.
struct PaperName {
    std::string_view name;
    SizeMm portrait;
};
inline constexpr PaperName kPapers[] = {
    {"A4", {210, 297}}, {"A3", {297, 420}}, {"B4", {257, 364}}, {"B5", {182, 257}},
    {"A5", {148, 210}}, {"letter", {215.9, 279.4}},
};

// "A4", "a3,landscape", "B5,portrait", "letter"; none for anything else.
std::optional<Paper> ParsePaper(std::string_view text);

// The scales --scale=fit chooses from, largest first (denominators).
inline constexpr int kFitScales[] = {5000, 10000, 25000, 50000, 100000, 200000, 500000, 1000000};

// The smallest and largest denominator --scale takes.
inline constexpr int kMinScale = 500;
inline constexpr int kMaxScale = 10000000;

// Where the map frame lies on a sheet of `paper` with `marginMm` of blank paper on every side:
// a band above it for the title and the scale, narrow bands at its sides for the grid's labels,
// and a band below it for the scale bar, the north arrow, the datum, the legend and the credit.
struct SheetLayout {
    SizeMm paper;
    double margin = 0;
    RectMm frame;      // the map
    RectMm title;      // the band above the frame
    RectMm footer;     // the band below the frame
};
inline constexpr double kTitleBandMm = 11;
inline constexpr double kLabelBandMm = 4.5;
inline constexpr double kFooterBandMm = 27;
SheetLayout LayOutSheet(SizeMm paper, double marginMm);

// The smallest frame a sheet may have (a margin that leaves less is refused), in millimetres.
inline constexpr double kMinFrameMm = 40;

// The largest margin that leaves a frame on the paper.
double MaxMargin(const Paper& paper);

// Plane units (EPSG:3857 metres) east-west per millimetre of paper at 1:`denominator`, true on
// the WGS84 ellipsoid at `latitude`: Web Mercator's scale factor there taken out.
double PlaneUnitsPerMm(int denominator, double latitude);

// Web Mercator on the ellipsoid is not conformal: with east-west true at `latitude`, north-south
// distances come out longer by the ratio of the two scale factors, (1 - e² sin² φ) / (1 - e²)
// (0.45 % at 35°N). A sheet's map is drawn with its height multiplied by this factor, the
// inverse, so that both directions are true at the frame's centre.
double NorthSouthFactor(double latitude);

// How far the scale at the frame's top or bottom edge departs from the scale at its centre, as a
// fraction (Mercator's scale grows away from the equator; along a parallel it does not change):
// for a frame `heightMm` high at 1:`denominator` centred on `latitude`. The larger of the two.
double EdgeScaleDeparture(int denominator, double latitude, double heightMm);

// The coarsest tile level whose pixels are at most one printer dot of `dpi` at 1:`denominator` at
// `latitude`, give or take kPrintDotSlack (16 for 1:25,000 at 300 dpi over all of Japan), before
// the source's own range is applied.
int PrintTileLevel(int denominator, double latitude, double dpi);

// How much larger than a dot a tile's pixel may be: at 26°N a level-16 pixel is 2.14 m against a
// 300-dpi dot's 2.12 m at 1:25,000, a difference no print shows, where the next level would take
// four times the tiles.
inline constexpr double kPrintDotSlack = 0.02;

// The printer resolution the tiles are fetched for.
inline constexpr double kPrintDpi = 300;

// One sheet: its frame's centre on the plane and its orientation.
struct Sheet {
    WorldPoint centre;
    bool landscape = false;
};

// The extent of a sheet's frame on the plane, at its centre's latitude: half its width and half
// its height in plane units (the height grows by the north-south factor).
struct FrameExtent {
    double halfWidth = 0;
    double halfHeight = 0;
};
FrameExtent SheetExtent(const Sheet& sheet, const Paper& paper, double marginMm, int denominator);

// Whether a plane point lies within the sheet's frame.
bool SheetHolds(const Sheet& sheet, const FrameExtent& extent, const WorldPoint& p);

// The paper each sheet overlaps the next by, at least, in a route book and a grid.
inline constexpr double kSheetOverlapMm = 10;

// How the sheets are chosen.
enum class PageMode {
    Route,  // one sheet when everything fits; else sheets that follow the tracks in order
    Grid,   // a plain grid of sheets over the tracks' bounds
};

// The sheets of `lines` (each track's segments on the plane, tracks in order) on `paper` at
// 1:`denominator`: one sheet centred on everything when it fits; otherwise, in Route mode, sheets
// along the lines in order, each holding a run of consecutive points with room to spare, the
// last point of a run the first of the next (so consecutive sheets share at least
// kSheetOverlapMm of paper around it), each oriented to hold as much of the run as it can (or as
// the paper says), points already well inside an earlier sheet skipped; in Grid mode a grid of
// sheets overlapping by kSheetOverlapMm over the bounds, without the sheets that hold no point.
// Every point lies on some sheet's frame and no sheet is empty. No points: no sheet.
std::vector<Sheet> PlanSheets(const std::vector<std::vector<WorldPoint>>& lines, const Paper& paper, double marginMm,
                              int denominator, PageMode mode);

// The largest of kFitScales (the smallest denominator) at which every point fits on one sheet;
// none when even the last does not.
std::optional<int> FitScale(const std::vector<std::vector<WorldPoint>>& lines, const Paper& paper, double marginMm);

// Which way another sheet lies from a sheet: one of eight, clockwise from north.
enum class Bearing { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

// A sheet that joins this one: its index and which way it lies.
struct Neighbour {
    std::size_t sheet = 0;
    Bearing bearing = Bearing::North;
};

// The sheets whose frames overlap or touch sheet `index`'s, by bearing (the nearest one where two
// lie the same way), in clockwise order from north.
std::vector<Neighbour> SheetNeighbours(const std::vector<Sheet>& sheets, std::size_t index, const Paper& paper,
                                       double marginMm, int denominator);

// "1:25,000".
std::string ScaleText(int denominator);

}  // namespace zelm::map
