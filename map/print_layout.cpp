#include "map/print_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numbers>

#include "map/map_projection.h"
#include "map/web_mercator.h"

namespace zelm::map {
namespace {

// WGS84's first eccentricity squared.
constexpr double kWgs84F = 1 / 298.257223563;
constexpr double kWgs84E2 = kWgs84F * (2 - kWgs84F);

// Room kept between a run's points and its sheet's edges: the paper two consecutive sheets share
// around their common point is twice this, at least kSheetOverlapMm.
constexpr double kRunInsetMm = kSheetOverlapMm / 2 + 1;

// The plane units of a frame may differ across a long run by Mercator's change of scale; a run is
// fitted into this share of its frame, so that it still fits at the sheet's own centre.
constexpr double kRunSlack = 0.98;

bool SameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Every point, in order.
std::vector<WorldPoint> Flatten(const std::vector<std::vector<WorldPoint>>& lines)
{
    std::vector<WorldPoint> points;
    for (const auto& line : lines)
        points.insert(points.end(), line.begin(), line.end());
    return points;
}

struct Box {
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();

    void Add(const WorldPoint& p)
    {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    double Width() const { return maxX - minX; }
    double Height() const { return maxY - minY; }
    WorldPoint Centre() const { return {(minX + maxX) / 2, (minY + maxY) / 2}; }
};

double LatitudeOf(const WorldPoint& p) { return MapProjection::ToPosition(p).latitude; }

// A frame's size on the plane at `latitude`, less `insetMm` of paper on every side.
FrameExtent ExtentAt(double latitude, bool landscape, const Paper& paper, double marginMm, int denominator,
                     double insetMm)
{
    const SheetLayout layout = LayOutSheet(paper.Size(landscape), marginMm);
    const double units = PlaneUnitsPerMm(denominator, latitude);
    const double width = std::max(layout.frame.width - 2 * insetMm, 0.0);
    const double height = std::max(layout.frame.height - 2 * insetMm, 0.0);
    return {width / 2 * units, height / 2 * units / NorthSouthFactor(latitude)};
}

bool BoxFits(const Box& box, const FrameExtent& extent)
{
    return box.Width() <= 2 * extent.halfWidth && box.Height() <= 2 * extent.halfHeight;
}

// The orientations a sheet may take, the preferred first.
std::vector<bool> Orientations(const Paper& paper)
{
    switch (paper.orientation) {
    case Paper::Orientation::Portrait:
        return {false};
    case Paper::Orientation::Landscape:
        return {true};
    case Paper::Orientation::Either:
        break;
    }
    return {false, true};
}

// One sheet for everything, when it fits.
std::optional<Sheet> OneSheet(const std::vector<WorldPoint>& points, const Paper& paper, double marginMm,
                              int denominator)
{
    Box box;
    for (const WorldPoint& p : points)
        box.Add(p);
    const WorldPoint centre = box.Centre();
    const double latitude = LatitudeOf(centre);
    std::optional<Sheet> chosen;
    double room = -1;
    for (const bool landscape : Orientations(paper)) {
        const FrameExtent extent = ExtentAt(latitude, landscape, paper, marginMm, denominator, 0);
        if (!BoxFits(box, extent))
            continue;
        // The orientation that leaves the most room on the tighter side.
        const double spare = std::min(2 * extent.halfWidth - box.Width(), 2 * extent.halfHeight - box.Height()) /
                             std::max(extent.halfWidth, extent.halfHeight);
        if (!chosen || spare > room + 1e-9) {
            chosen = Sheet{centre, landscape};
            room = spare;
        }
    }
    return chosen;
}

std::vector<Sheet> RouteSheets(const std::vector<WorldPoint>& points, const Paper& paper, double marginMm,
                               int denominator)
{
    std::vector<Sheet> sheets;
    std::vector<FrameExtent> extents;  // each sheet's, less the inset: what "well inside" means
    const auto wellInside = [&](const WorldPoint& p) {
        for (std::size_t k = 0; k < sheets.size(); ++k)
            if (SheetHolds(sheets[k], extents[k], p))
                return true;
        return false;
    };
    std::size_t start = 0;
    const std::size_t n = points.size();
    while (start < n) {
        // How far a sheet of each orientation reaches from `start`.
        const double latitude = LatitudeOf(points[start]);
        std::size_t bestEnd = start;
        bool bestLandscape = false;
        bool any = false;
        for (const bool landscape : Orientations(paper)) {
            FrameExtent extent = ExtentAt(latitude, landscape, paper, marginMm, denominator, kRunInsetMm);
            extent.halfWidth *= kRunSlack;
            extent.halfHeight *= kRunSlack;
            Box box;
            box.Add(points[start]);
            std::size_t end = start;
            while (end + 1 < n) {
                Box wider = box;
                wider.Add(points[end + 1]);
                if (!BoxFits(wider, extent))
                    break;
                box = wider;
                ++end;
            }
            if (!any || end > bestEnd) {
                bestEnd = end;
                bestLandscape = landscape;
                any = true;
            }
        }
        Box run;
        for (std::size_t k = start; k <= bestEnd; ++k)
            run.Add(points[k]);
        const bool covered = bestEnd == start && !sheets.empty() && wellInside(points[start]);
        if (!covered) {
            const Sheet sheet{run.Centre(), bestLandscape};
            sheets.push_back(sheet);
            extents.push_back(
                ExtentAt(LatitudeOf(sheet.centre), sheet.landscape, paper, marginMm, denominator, kRunInsetMm));
        }
        if (bestEnd + 1 >= n)
            break;
        // The next sheet starts where this one ended, so the two share paper around that point;
        // a jump longer than a sheet starts afresh after it.
        std::size_t next = bestEnd == start ? start + 1 : bestEnd;
        // Points well inside a sheet already (a track coming back) need no other: the next sheet
        // starts at the last of them, and shares paper around it with the sheet that holds it.
        while (next + 1 < n && wellInside(points[next + 1]))
            ++next;
        if (next + 1 == n && wellInside(points[next]))
            break;
        start = next;
    }
    return sheets;
}

std::vector<Sheet> GridSheets(const std::vector<WorldPoint>& points, const Paper& paper, double marginMm,
                              int denominator)
{
    Box box;
    for (const WorldPoint& p : points)
        box.Add(p);
    const bool landscape = paper.orientation == Paper::Orientation::Landscape ||
                           (paper.orientation == Paper::Orientation::Either && box.Width() > box.Height());
    const double latitude = LatitudeOf(box.Centre());
    // The step from one sheet to the next is the frame less the overlap; the slack keeps the
    // frames overlapping where Mercator's scale shrinks them towards the equator.
    const FrameExtent frame = ExtentAt(latitude, landscape, paper, marginMm, denominator, 0);
    const FrameExtent step = ExtentAt(latitude, landscape, paper, marginMm, denominator, kSheetOverlapMm / 2 + 0.5);
    const auto count = [](double span, double frameSide, double stepSide) {
        return span <= frameSide ? 1 : 1 + static_cast<int>(std::ceil((span - frameSide) / (stepSide * kRunSlack)));
    };
    const int columns = count(box.Width(), 2 * frame.halfWidth, 2 * step.halfWidth);
    const int rows = count(box.Height(), 2 * frame.halfHeight, 2 * step.halfHeight);
    const double stepX = columns > 1 ? (box.Width() - 2 * frame.halfWidth * kRunSlack) / (columns - 1) : 0;
    const double stepY = rows > 1 ? (box.Height() - 2 * frame.halfHeight * kRunSlack) / (rows - 1) : 0;
    const WorldPoint centre = box.Centre();
    std::vector<Sheet> sheets;
    // Rows from north to south, each from west to east, as one reads.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const Sheet sheet{{centre.x + (c - (columns - 1) / 2.0) * stepX, centre.y - (r - (rows - 1) / 2.0) * stepY},
                              landscape};
            const FrameExtent extent = SheetExtent(sheet, paper, marginMm, denominator);
            if (std::any_of(points.begin(), points.end(),
                            [&](const WorldPoint& p) { return SheetHolds(sheet, extent, p); }))
                sheets.push_back(sheet);
        }
    }
    return sheets;
}

}  // namespace

std::optional<Paper> ParsePaper(std::string_view text)
{
    Paper paper;
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    if (comma != std::string_view::npos) {
        const std::string_view orientation = text.substr(comma + 1);
        if (SameLetters(orientation, "landscape"))
            paper.orientation = Paper::Orientation::Landscape;
        else if (SameLetters(orientation, "portrait"))
            paper.orientation = Paper::Orientation::Portrait;
        else
            return std::nullopt;
    }
    for (const PaperName& p : kPapers) {
        if (SameLetters(name, p.name)) {
            paper.name = std::string(p.name);
            paper.portrait = p.portrait;
            return paper;
        }
    }
    return std::nullopt;
}

SheetLayout LayOutSheet(SizeMm paper, double marginMm)
{
    SheetLayout layout;
    layout.paper = paper;
    layout.margin = marginMm;
    const double inner = paper.width - 2 * marginMm;
    layout.title = {marginMm, marginMm, inner, kTitleBandMm};
    layout.frame = {marginMm + kLabelBandMm, marginMm + kTitleBandMm + kLabelBandMm, inner - 2 * kLabelBandMm,
                    paper.height - 2 * marginMm - kTitleBandMm - kFooterBandMm - 2 * kLabelBandMm};
    layout.footer = {marginMm, paper.height - marginMm - kFooterBandMm, inner, kFooterBandMm};
    return layout;
}

double MaxMargin(const Paper& paper)
{
    const SizeMm p = paper.portrait;
    // The frame's height is the tighter of the two in portrait; width in landscape.
    const double byWidth = (p.width - 2 * kLabelBandMm - kMinFrameMm) / 2;
    const double byHeight = (p.width - kTitleBandMm - kFooterBandMm - 2 * kLabelBandMm - kMinFrameMm) / 2;
    return std::max(0.0, std::min(byWidth, byHeight));
}

double PlaneUnitsPerMm(int denominator, double latitude)
{
    // denominator mm of ground per mm of paper, in metres; the plane holds 1 / MetresPerUnitAt
    // units per metre of ground along the parallel.
    return denominator / 1000.0 / MapProjection::MetresPerUnitAt(latitude);
}

double NorthSouthFactor(double latitude)
{
    const double s = std::sin(ClampMercatorLatitude(latitude) * std::numbers::pi / 180);
    return (1 - kWgs84E2) / (1 - kWgs84E2 * s * s);
}

double EdgeScaleDeparture(int denominator, double latitude, double heightMm)
{
    // Half the frame's height on the plane, and the latitudes of its edges.
    const double half = heightMm / 2 * PlaneUnitsPerMm(denominator, latitude) / NorthSouthFactor(latitude);
    const WorldPoint centre = MapProjection::ToWorld({latitude, 0});
    const double centreScale = 1 / MapProjection::MetresPerUnitAt(latitude);
    double worst = 0;
    for (const double sign : {-1.0, 1.0}) {
        const double edge = LatitudeOf({centre.x, centre.y + sign * half});
        worst = std::max(worst, std::abs(1 / MapProjection::MetresPerUnitAt(edge) / centreScale - 1));
    }
    return worst;
}

int PrintTileLevel(int denominator, double latitude, double dpi)
{
    // Ground metres one printer dot covers, and the level whose pixels cover no more.
    const double dot = denominator * 0.0254 / dpi * (1 + kPrintDotSlack);
    const double pixelAtZero = 2 * kMercatorHalfWorld / kTileSize * MapProjection::MetresPerUnitAt(latitude);
    const double level = std::ceil(std::log2(pixelAtZero / dot) - 1e-9);
    return static_cast<int>(std::clamp(level, 0.0, double(kMaxTileLevel)));
}

FrameExtent SheetExtent(const Sheet& sheet, const Paper& paper, double marginMm, int denominator)
{
    return ExtentAt(LatitudeOf(sheet.centre), sheet.landscape, paper, marginMm, denominator, 0);
}

bool SheetHolds(const Sheet& sheet, const FrameExtent& extent, const WorldPoint& p)
{
    return std::abs(p.x - sheet.centre.x) <= extent.halfWidth && std::abs(p.y - sheet.centre.y) <= extent.halfHeight;
}

std::vector<Sheet> PlanSheets(const std::vector<std::vector<WorldPoint>>& lines, const Paper& paper, double marginMm,
                              int denominator, PageMode mode)
{
    const std::vector<WorldPoint> points = Flatten(lines);
    if (points.empty())
        return {};
    if (mode == PageMode::Route) {
        if (std::optional<Sheet> one = OneSheet(points, paper, marginMm, denominator))
            return {*one};
        return RouteSheets(points, paper, marginMm, denominator);
    }
    return GridSheets(points, paper, marginMm, denominator);
}

std::optional<int> FitScale(const std::vector<std::vector<WorldPoint>>& lines, const Paper& paper, double marginMm)
{
    const std::vector<WorldPoint> points = Flatten(lines);
    for (const int denominator : kFitScales)
        if (points.empty() || OneSheet(points, paper, marginMm, denominator))
            return denominator;
    return std::nullopt;
}

std::vector<Neighbour> SheetNeighbours(const std::vector<Sheet>& sheets, std::size_t index, const Paper& paper,
                                       double marginMm, int denominator)
{
    const Sheet& self = sheets.at(index);
    const FrameExtent own = SheetExtent(self, paper, marginMm, denominator);
    struct Found {
        Neighbour neighbour;
        double distance;
    };
    std::vector<Found> found;
    for (std::size_t k = 0; k < sheets.size(); ++k) {
        if (k == index)
            continue;
        const FrameExtent other = SheetExtent(sheets[k], paper, marginMm, denominator);
        const double dx = sheets[k].centre.x - self.centre.x;
        const double dy = sheets[k].centre.y - self.centre.y;
        if (std::abs(dx) > own.halfWidth + other.halfWidth || std::abs(dy) > own.halfHeight + other.halfHeight)
            continue;
        if (dx == 0 && dy == 0)
            continue;
        // The angle clockwise from north, measured on the frame (its width and height) so that a
        // sheet beside the corner counts as diagonal.
        const double angle = std::atan2(dx / own.halfWidth, dy / own.halfHeight) * 180 / std::numbers::pi;
        const int octant = static_cast<int>(std::lround((angle < 0 ? angle + 360 : angle) / 45)) % 8;
        const Bearing bearing = static_cast<Bearing>(octant);
        const double distance = std::hypot(dx, dy);
        const auto same = std::find_if(found.begin(), found.end(),
                                       [bearing](const Found& f) { return f.neighbour.bearing == bearing; });
        if (same == found.end())
            found.push_back({{k, bearing}, distance});
        else if (distance < same->distance)
            *same = {{k, bearing}, distance};
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.neighbour.bearing < b.neighbour.bearing; });
    std::vector<Neighbour> neighbours;
    for (const Found& f : found)
        neighbours.push_back(f.neighbour);
    return neighbours;
}

std::string ScaleText(int denominator)
{
    const std::string digits = std::to_string(denominator);
    std::string text = "1:";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace zelm::map
