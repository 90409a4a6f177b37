// Maps on paper: the sheets of a print planned for the tracks a view shows, and each sheet painted
// on a page — its map frame by the view's own layers (ui/map/map_layer.h, the Page surface) at a
// true scale, and around it the sheet's furniture: the grid's labels, the title, the scale as text
// and as a bar, north, the datum, the page and the pages that join it, the legend and the base
// map's credit. A PDF is these pages through QPdfWriter; a printer gets the same through
// QPrinter. The geometry is map/print_layout.h's.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "map/map_view.h"
#include "map/print_layout.h"
#include "map/web_mercator.h"
#include "tiles/map_source.h"

class QPagedPaintDevice;
class QPageLayout;
class QPainter;

namespace zelm::map {
class MapScene;
}

namespace zelm::ui {

class TrackMapView;

// What the user asked to print.
struct PrintSettings {
    map::Paper paper = *map::ParsePaper("A4");
    double marginMm = 10;
    std::optional<int> denominator;  // none: the largest of map::kFitScales that holds everything
    map::PageMode mode = map::PageMode::Route;
};

// The sheets chosen for a scene's tracks.
struct PrintPlan {
    map::Paper paper;
    double marginMm = 10;
    int denominator = 25000;
    std::vector<map::Sheet> sheets;
};

// The sheets of the scene's shown tracks; no sheet when no track has a position. A fit that finds
// no scale holding everything prints a route book at the smallest scale.
PrintPlan PlanPrint(const map::MapScene& scene, const PrintSettings& settings);

// The tracks' lines on the plane that a print covers (the shown tracks, in order).
std::vector<std::vector<map::WorldPoint>> PrintedLines(const map::MapScene& scene);

// How one sheet's map frame is drawn.
struct SheetFrame {
    map::SheetLayout layout;  // millimetres on the sheet
    map::MapView view;        // the frame in points (its height before the north-south factor)
    double northSouth = 1;    // the painter's y is multiplied by this within the frame
    double pixelRatio = 1;    // device pixels per point that bring the base map's tiles at tileLevel
    int tileLevel = 0;        // the tiles' level: at least 300 dpi, within the source's range
    double latitude = 0;      // of the frame's centre
};
SheetFrame FrameOf(const PrintPlan& plan, std::size_t sheet, const tiles::MapSource& source);

// The base map's tiles sheet `frame` shows (none without a base map).
std::vector<map::TileId> SheetTiles(const SheetFrame& frame, const tiles::MapSource& source);

// What every sheet says besides its map.
struct SheetTexts {
    QString title;   // the data name and date, or "N 本の軌跡"
    QString datum;   // "測地系 WGS84"
    QString credit;  // the base map's credit for paper with the note that tracks were added; "" none
};

// The credit a sheet prints for `source`: its printAttribution as it stands, else its attribution
// as text with the note that tracks were added; empty without a base map.
QString PrintCredit(const tiles::MapSource& source);

// The page layout of a sheet (its paper, turned as the sheet is, without margins of its own).
QPageLayout SheetPageLayout(const PrintPlan& plan, std::size_t sheet);

// Paints sheet `sheet` of `plan` with `painter`, whose units are points from the paper's top-left
// corner: the map frame through view.RenderFrame, then the furniture. `missingTiles`: how many of
// its tiles are not in memory, said on the sheet.
void PaintSheet(QPainter& painter, TrackMapView& view, const PrintPlan& plan, std::size_t sheet,
                const SheetTexts& texts, int missingTiles);

// Paints every sheet of `plan` on `device` (a QPdfWriter at 72 dpi, a QPrinter), a page each,
// each page turned as its sheet is; `beforeSheet(k)` runs before sheet k is painted (to have its
// tiles) and returns how many of its tiles are missing. False when the device cannot be painted on.
bool PaintSheets(QPagedPaintDevice& device, TrackMapView& view, const PrintPlan& plan, const SheetTexts& texts,
                 const std::function<int(std::size_t)>& beforeSheet);

// The sheets as a PDF document titled texts.title, fonts embedded.
QByteArray SheetsPdf(TrackMapView& view, const PrintPlan& plan, const SheetTexts& texts,
                     const std::function<int(std::size_t)>& beforeSheet);

}  // namespace zelm::ui
