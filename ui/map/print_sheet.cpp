/*
 * Lays out and paints printed map sheets in points. PlanPrint picks the scale and the sheets from
 * the shown tracks. FrameOf derives each sheet's frame, view, tile level and pixel ratio, and
 * PaintSheet draws one page from that frame. The page gets the map through the view's own layers,
 * then the graticule, frame border, boxes naming neighbouring pages, a title band, and a footer
 * with scale bar, north arrow, notes, legend and credit. PaintSheets runs the pages on any paged
 * device, asking `beforeSheet` before each for its count of missing tiles, and SheetsPdf wraps it
 * to give a whole PDF in memory.
 */
#include "ui/map/print_sheet.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>

#include "map/map_layout.h"
#include "map/map_projection.h"
#include "map/map_scene.h"
#include "map/round_steps.h"
#include "map/tile_placement.h"
#include "ui/map/map_painting.h"
#include "ui/map/track_map_view.h"

namespace zelm::ui {
namespace {

// Points per millimetre: a PDF's unit, and the painter's on a sheet.
constexpr double kPt = 72 / 25.4;

// Grid lines at least this far apart on paper.
constexpr double kMinGridMm = 25;

// The longest scale bar, on paper.
constexpr double kMaxScaleBarMm = 60;

// The ink of the sheet's furniture.
constexpr QRgb kInk = 0xff1e1e1e;

// The typeface of every text of a sheet: IPA's proportional Gothic (fonts-ipafont-gothic), which a
// PDF embeds as a subset that stays searchable, then whatever the system has.
QFont SheetFont(double points, bool bold = false)
{
    // Families are tried in order, so a system without the first falls through to the next.
    QFont font;
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(points);
    font.setBold(bold);
    // Outlines as the font has them: a PDF is scaled, never drawn at one pixel size.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::ForceOutline);
    return font;
}

// Millimetres to points at kPt (about 2.835) per millimetre: a frame 180 mm wide is about 510
// points.
QRectF ToPoints(const map::RectMm& r) { return {r.left * kPt, r.top * kPt, r.width * kPt, r.height * kPt}; }

const char* BearingName(map::Bearing b)
{
    // Indexed by the Bearing's value, so the enum must run north then clockwise in eighths.
    // PaintNeighbours places its boxes by the same order.
    static const char* const kNames[] = {"北", "北東", "東", "南東", "南", "南西", "西", "北西"};
    return kNames[static_cast<int>(b)];
}

// "0.2" for 200 m in km, "500" for 500 m in m.
QString TickText(double metres, bool km)
{
    // Six significant digits in 'g' form drop trailing zeros, so 1500 m in km gives "1.5".
    return QString::number(km ? metres / 1000 : metres, 'g', 6);
}

// Text drawn with its baseline's left (or, `anchor` Right, right; Centre, middle) at `at`.
enum class Anchor { Left, Centre, Right };
void Text(QPainter& painter, QPointF at, const QString& text, Anchor anchor = Anchor::Left)
{
    // Measured with the painter's device, so the width matches the text as drawn at that device's
    // resolution.
    const double width = QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(text);
    const double x = anchor == Anchor::Left ? at.x() : anchor == Anchor::Centre ? at.x() - width / 2 : at.x() - width;
    painter.drawText(QPointF(x, at.y()), text);
}

double TextWidth(const QPainter& painter, const QString& text)
{
    return QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(text);
}

// The graticule over the frame and its labels in the margin around it.
void PaintGrid(QPainter& painter, const SheetFrame& f, const QRectF& frame)
{
    const map::MapView& view = f.view;
    // Shifted to the frame's corner, with y stretched by northSouth, the same stretch that
    // PaintSheet gives the map.
    const auto toSheet = [&](const map::WorldPoint& w) {
        const map::DevicePoint d = view.ToDevice(w);
        return QPointF(frame.left() + d.x, frame.top() + d.y * f.northSouth);
    };
    const geo::Position nw = map::MapProjection::ToPosition(view.ToWorld({0, 0}));
    const geo::Position se = map::MapProjection::ToPosition(view.ToWorld({view.Width(), view.Height()}));
    // Millimetres of paper per degree each way, for the steps.
    const double mmPerUnit = 1 / kPt * view.Scale();
    const double lonMm = map::MapProjection::UnitsPerDegree() * mmPerUnit;
    // A degree of latitude is taken as 1/cos(latitude) degrees of longitude in plane units, then
    // stretched like the map. The max keeps the division finite at the pole.
    const double latMm = lonMm / std::max(std::cos(f.latitude * 3.14159265358979 / 180), 1e-9) * f.northSouth;
    // Steps are in tenths of a minute (600 to a degree), chosen so that lines are at least
    // kMinGridMm apart on paper.
    const int lonStep = map::RoundGraticuleStep(lonMm, kMinGridMm);
    const int latStep = map::RoundGraticuleStep(latMm, kMinGridMm);

    QPen line(QColor::fromRgba(kInk));
    line.setWidthF(0.35);
    QColor lineColour = line.color();
    lineColour.setAlphaF(0.55f);
    line.setColor(lineColour);
    painter.setFont(SheetFont(6));
    const double gap = 1.2 * kPt;
    const auto labelRoom = [&](const QString& text) { return TextWidth(painter, text) / 2 + 0.5 * kPt; };

    // Lines fall on multiples of the step, starting at or east of the west edge. Example: step 50
    // (five minutes), west edge 139.43°: 139.43 × 600 / 50 = 1673.16, rounded up to 1674, so the
    // first meridian is at 83 700 tenths, which is 139.5°.
    for (long long k = static_cast<long long>(std::ceil(nw.longitude * 600 / lonStep));
         static_cast<double>(k * lonStep) <= se.longitude * 600; ++k) {
        const long long tenths = k * lonStep;
        // Only x is used, so any latitude serves for a meridian.
        const double x = toSheet(map::MapProjection::ToWorld({f.latitude, static_cast<double>(tenths) / 600})).x();
        painter.setPen(line);
        painter.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
        const QString label = QString::fromStdString(map::DegreeMinuteLabel(tenths, lonStep, map::Axis::Longitude));
        // A label that would stick out past the frame's corner is left off; its line is still
        // drawn.
        if (x - labelRoom(label) < frame.left() || x + labelRoom(label) > frame.right())
            continue;
        painter.setPen(QColor::fromRgba(kInk));
        Text(painter, QPointF(x, frame.top() - gap), label, Anchor::Centre);
        // The bottom label's baseline is lowered 4.8 points further, so the text hangs below the
        // frame rather than crossing it.
        Text(painter, QPointF(x, frame.bottom() + gap + 6 * 0.8), label, Anchor::Centre);
    }
    // Parallels run from the first multiple of the step at or north of the south edge, up to the
    // north edge.
    for (long long k = static_cast<long long>(std::ceil(se.latitude * 600 / latStep));
         static_cast<double>(k * latStep) <= nw.latitude * 600; ++k) {
        const long long tenths = k * latStep;
        const double y = toSheet(map::MapProjection::ToWorld({static_cast<double>(tenths) / 600, 0})).y();
        painter.setPen(line);
        painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
        const QString label = QString::fromStdString(map::DegreeMinuteLabel(tenths, latStep, map::Axis::Latitude));
        if (y - labelRoom(label) < frame.top() || y + labelRoom(label) > frame.bottom())
            continue;
        painter.setPen(QColor::fromRgba(kInk));
        // Each label is rotated to read along its margin (upward on the left, downward on the
        // right) and centred on the line.
        for (const bool left : {true, false}) {
            painter.save();
            painter.translate(left ? frame.left() - gap : frame.right() + gap, y);
            painter.rotate(left ? -90 : 90);
            Text(painter, QPointF(0, 0), label, Anchor::Centre);
            painter.restore();
        }
    }
}

// The pages that join this one, at the frame's edges and corners.
void PaintNeighbours(QPainter& painter, const PrintPlan& plan, std::size_t sheet, const QRectF& frame)
{
    painter.setFont(SheetFont(7));
    const double pad = 1 * kPt, inset = 1.5 * kPt;
    const double height = QFontMetricsF(painter.font(), painter.device()).height();
    for (const map::Neighbour& n :
         map::SheetNeighbours(plan.sheets, sheet, plan.paper, plan.marginMm, plan.denominator)) {
        const QString text = QStringLiteral("%1 p.%2").arg(QString::fromUtf8(BearingName(n.bearing))).arg(n.sheet + 1);
        // The text is padded 1 mm on each side across, and 1 mm is added to the line height.
        const double w = TextWidth(painter, text) + 2 * pad, h = height + pad;
        const int b = static_cast<int>(n.bearing);
        // Column and row of the box: -1 left/top, 0 middle, 1 right/bottom.
        const int column = (b >= 1 && b <= 3) ? 1 : (b >= 5 && b <= 7) ? -1 : 0;
        // Bearings 7, 0 and 1 sit on the top row and 3 to 5 on the bottom; 1 to 3 take the right
        // column and 5 to 7 the left. Example: south-east, 3, gives column 1 and row 1, the
        // bottom-right corner.
        const int row = (b == 7 || b <= 1) ? -1 : (b >= 3 && b <= 5) ? 1 : 0;
        const double x = column < 0 ? frame.left() + inset
                         : column > 0 ? frame.right() - inset - w
                                      : frame.center().x() - w / 2;
        const double y = row < 0 ? frame.top() + inset : row > 0 ? frame.bottom() - inset - h : frame.center().y() - h / 2;
        const QRectF box(x, y, w, h);
        painter.setPen(QPen(QColor::fromRgba(kInk), 0.4));
        // The white fill hides the map under the box so the text stays legible.
        painter.setBrush(Qt::white);
        painter.drawRect(box);
        painter.setBrush(Qt::NoBrush);
        painter.drawText(box, Qt::AlignCenter, text);
    }
}

// A scale bar of round ticks from `at` (its top-left), in ground metres at 1:denominator.
void PaintScaleBar(QPainter& painter, QPointF at, int denominator)
{
    // The ground length of the longest allowed bar, before rounding: at 1:25 000, 60 mm covers
    // 1500 m.
    const map::ScaleBarStep step = map::RoundScaleBar(kMaxScaleBarMm * denominator / 1000.0);
    // The rounded length back on paper: 1000 m at 1:25 000 is 40 mm.
    const double lengthMm = step.metres * 1000 / denominator;
    // The leading digit of the length: 1000 gives 1, 2000 gives 2, 500 gives 5. The 1e-9 keeps an
    // exact power of ten from dropping a decade. A lead under 1.5 gives 5 parts, under 3 gives 4,
    // and anything else gives 5.
    const double lead = step.metres / std::pow(10, std::floor(std::log10(step.metres) + 1e-9));
    const int parts = lead < 1.5 ? 5 : lead < 3 ? 4 : 5;
    const double partPt = lengthMm * kPt / parts;
    const double barHeight = 1.4 * kPt;
    const bool km = step.metres >= 1000;
    painter.setPen(QPen(QColor::fromRgba(kInk), 0.5));
    for (int i = 0; i < parts; ++i) {
        // Parts alternate ink and white, starting with ink.
        painter.setBrush(i % 2 == 0 ? QBrush(QColor::fromRgba(kInk)) : QBrush(Qt::white));
        painter.drawRect(QRectF(at.x() + i * partPt, at.y(), partPt, barHeight));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setFont(SheetFont(6));
    for (int i = 0; i <= parts; ++i) {
        const double x = at.x() + i * partPt;
        painter.drawLine(QPointF(x, at.y() + barHeight), QPointF(x, at.y() + barHeight + 0.8 * kPt));
        // Inner ticks get bare numbers, in km once the bar reaches 1000 m. The last tick gets
        // step.label, left-aligned so it runs on past the bar's end.
        const QString label = i == parts ? QString::fromStdString(step.label) : TickText(step.metres * i / parts, km);
        Text(painter, QPointF(x, at.y() + barHeight + 3.4 * kPt), label, i == parts ? Anchor::Left : Anchor::Centre);
        if (i == parts)
            break;
    }
}

// North: an arrow up with N above it, its foot at `foot`.
void PaintNorth(QPainter& painter, QPointF foot)
{
    // The arrow is 7 mm tall and 2.2 mm wide; its inner point at 0.3 of the height notches the
    // base.
    const double h = 7 * kPt, w = 2.2 * kPt;
    QPainterPath arrow;
    arrow.moveTo(foot.x(), foot.y() - h);
    arrow.lineTo(foot.x() + w / 2, foot.y());
    arrow.lineTo(foot.x(), foot.y() - h * 0.3);
    arrow.lineTo(foot.x() - w / 2, foot.y());
    arrow.closeSubpath();
    painter.setPen(QPen(QColor::fromRgba(kInk), 0.4));
    painter.setBrush(QColor::fromRgba(kInk));
    painter.drawPath(arrow);
    painter.setBrush(Qt::NoBrush);
    painter.setFont(SheetFont(7, true));
    Text(painter, QPointF(foot.x(), foot.y() - h - 0.8 * kPt), QStringLiteral("N"), Anchor::Centre);
}

// The shown tracks with a point within the sheet's frame, by index.
std::vector<std::size_t> TracksOnSheet(const map::MapScene& scene, const PrintPlan& plan, std::size_t sheet)
{
    const map::Sheet& s = plan.sheets[sheet];
    const map::FrameExtent extent = map::SheetExtent(s, plan.paper, plan.marginMm, plan.denominator);
    std::vector<std::size_t> on;
    for (std::size_t i = 0; i < scene.Tracks().size(); ++i) {
        if (scene.Tracks()[i].hidden)
            continue;
        bool any = false;
        // A track counts as soon as one point of any of its segments lies in the sheet's extent;
        // its remaining points are not tested.
        for (const auto& line : scene.WorldSegments(i)) {
            any = std::any_of(line.begin(), line.end(),
                              [&](const map::WorldPoint& p) { return map::SheetHolds(s, extent, p); });
            if (any)
                break;
        }
        if (any)
            on.push_back(i);
    }
    return on;
}

}  // namespace

std::vector<std::vector<map::WorldPoint>> PrintedLines(const map::MapScene& scene)
{
    // Each segment becomes one line, so a track in several segments adds several lines; hidden
    // tracks add none.
    std::vector<std::vector<map::WorldPoint>> lines;
    for (std::size_t i = 0; i < scene.Tracks().size(); ++i) {
        if (scene.Tracks()[i].hidden)
            continue;
        for (const auto& segment : scene.WorldSegments(i))
            lines.push_back(segment);
    }
    return lines;
}

PrintPlan PlanPrint(const map::MapScene& scene, const PrintSettings& settings)
{
    PrintPlan plan;
    plan.paper = settings.paper;
    plan.marginMm = settings.marginMm;
    const std::vector<std::vector<map::WorldPoint>> lines = PrintedLines(scene);
    // A scale given in the settings wins. Otherwise FitScale's choice is used, or the last of
    // kFitScales when no scale fits.
    plan.denominator = settings.denominator ? *settings.denominator
                                            : map::FitScale(lines, settings.paper, settings.marginMm)
                                                  .value_or(map::kFitScales[std::size(map::kFitScales) - 1]);
    plan.sheets = map::PlanSheets(lines, plan.paper, plan.marginMm, plan.denominator, settings.mode);
    return plan;
}

SheetFrame FrameOf(const PrintPlan& plan, std::size_t sheet, const tiles::MapSource& source)
{
    const map::Sheet& s = plan.sheets.at(sheet);
    SheetFrame f;
    // Paper size in this sheet's orientation; the frame, title and footer boxes follow from it and
    // the margin.
    f.layout = map::LayOutSheet(plan.paper.Size(s.landscape), plan.marginMm);
    f.latitude = map::MapProjection::ToPosition(s.centre).latitude;
    f.northSouth = map::NorthSouthFactor(f.latitude);
    const double pointsPerUnit = kPt / map::PlaneUnitsPerMm(plan.denominator, f.latitude);
    // The view's height is the frame's divided by northSouth, because PaintSheet stretches y by
    // that factor when it draws the map.
    f.view = map::MapView::Showing(f.layout.frame.width * kPt, f.layout.frame.height * kPt / f.northSouth, s.centre,
                                   pointsPerUnit);
    f.tileLevel = map::PrintTileLevel(plan.denominator, f.latitude, map::kPrintDpi);
    if (source.kind != tiles::SourceKind::None)
        f.tileLevel = std::clamp(f.tileLevel, source.minZoom, std::max(source.minZoom, source.maxZoom));
    // The device pixels per point at which the view's tiles are those of the level.
    f.pixelRatio = std::exp2(f.tileLevel - map::ViewZoom(f.view));
    return f;
}

std::vector<map::TileId> SheetTiles(const SheetFrame& frame, const tiles::MapSource& source)
{
    std::vector<map::TileId> tiles;
    if (source.kind == tiles::SourceKind::None)
        return tiles;
    for (const map::PlacedTile& t : map::PlaceTiles(frame.view, frame.pixelRatio, source.minZoom, source.maxZoom))
        tiles.push_back(t.tile);
    return tiles;
}

QString PrintCredit(const tiles::MapSource& source)
{
    if (source.kind == tiles::SourceKind::None)
        return {};
    // A source's own print wording takes precedence over its attribution.
    if (!source.printAttribution.isEmpty())
        return source.printAttribution;
    // The HTML attribution is reduced to plain text with whitespace collapsed; when nothing is
    // left, the source's name stands in.
    const QString text = QTextDocumentFragment::fromHtml(source.attribution).toPlainText().simplified();
    const QString name = text.isEmpty() ? source.name : text;
    return QStringLiteral("出典：%1（軌跡を追記して作成）").arg(name);
}

QPageLayout SheetPageLayout(const PrintPlan& plan, std::size_t sheet)
{
    const map::SizeMm p = plan.paper.portrait;
    // The size comes from the paper's portrait dimensions and the orientation is set per sheet.
    // Margins are zero because the sheet layout applies plan.marginMm itself.
    const QPageSize size(QSizeF(p.width, p.height), QPageSize::Millimeter, QString::fromStdString(plan.paper.name));
    return QPageLayout(size, plan.sheets.at(sheet).landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

void PaintSheet(QPainter& painter, TrackMapView& view, const PrintPlan& plan, std::size_t sheet,
                const SheetTexts& texts, int missingTiles)
{
    const SheetFrame f = FrameOf(plan, sheet, view.MapSource());
    const QRectF frame = ToPoints(f.layout.frame);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // The map, by the view's layers, at the sheet's scale; its tiles kept as they came (a PDF
    // would compress them as JPEG, blurring the map's lettering).
    painter.save();
    painter.setRenderHint(QPainter::LosslessImageRendering);
    painter.translate(frame.topLeft());
    // Clipped to the frame in frame-local points, then y is stretched by northSouth to match
    // FrameOf's shortened view.
    painter.setClipRect(QRectF(QPointF(0, 0), frame.size()));
    painter.scale(1, f.northSouth);
    // Renders at f.pixelRatio device pixels per point, so the tiles drawn are those of the level
    // FrameOf chose.
    view.RenderFrame(painter, f.view, f.pixelRatio);
    painter.restore();

    // The grid comes after the map so its lines lie over it; the border and neighbour boxes then
    // cover the ends of the grid lines.
    PaintGrid(painter, f, frame);
    painter.setPen(QPen(QColor::fromRgba(kInk), 0.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    PaintNeighbours(painter, plan, sheet, frame);

    // The title band: the title, the page and the scale.
    const QRectF title = ToPoints(f.layout.title);
    const double titleBase = title.top() + 7 * kPt;
    painter.setPen(QColor::fromRgba(kInk));
    painter.setFont(SheetFont(13, true));
    const QString scale = QString::fromStdString(map::ScaleText(plan.denominator));
    // The scale is right-aligned at the band's edge and the page number sits 4 mm to its left. The
    // title gets the rest, less 10 mm, and is elided at the right when longer.
    Text(painter, QPointF(title.right(), titleBase), scale, Anchor::Right);
    const double scaleWidth = TextWidth(painter, scale);
    painter.setFont(SheetFont(9));
    const QString page = QStringLiteral("%1 / %2 ページ").arg(sheet + 1).arg(plan.sheets.size());
    Text(painter, QPointF(title.right() - scaleWidth - 4 * kPt, titleBase), page, Anchor::Right);
    const double room = title.width() - scaleWidth - TextWidth(painter, page) - 10 * kPt;
    painter.setFont(SheetFont(12, true));
    const QString shown = QFontMetricsF(painter.font(), painter.device()).elidedText(texts.title, Qt::ElideRight, room);
    Text(painter, QPointF(title.left(), titleBase), shown);

    // The footer: scale bar and north, the scale and the datum; the note on the scale; the legend;
    // the credit.
    const QRectF footer = ToPoints(f.layout.footer);
    const double top = footer.top() + 3.5 * kPt;
    PaintScaleBar(painter, QPointF(footer.left(), top + 1.5 * kPt), plan.denominator);
    // The arrow is placed 14 mm past the longest possible scale bar, so bar and arrow never meet
    // whatever the bar's length.
    PaintNorth(painter, QPointF(footer.left() + (kMaxScaleBarMm + 14) * kPt, top + 7.5 * kPt));
    painter.setPen(QColor::fromRgba(kInk));
    painter.setFont(SheetFont(10, true));
    Text(painter, QPointF(footer.right(), top + 2.5 * kPt), QStringLiteral("縮尺 ") + scale, Anchor::Right);
    painter.setFont(SheetFont(7));
    Text(painter, QPointF(footer.right(), top + 6.5 * kPt), texts.datum, Anchor::Right);

    // How far, in per cent, the scale at the frame's top and bottom edges departs from its centre;
    // shown to three decimals.
    const double departure = map::EdgeScaleDeparture(plan.denominator, f.latitude, f.layout.frame.height) * 100;
    painter.setFont(SheetFont(6));
    Text(painter, QPointF(footer.left(), top + 12.5 * kPt),
         QStringLiteral("縮尺は図郭の中心で正確（楕円体上）。図郭の上下端では %1 % 異なる（印刷の誤差より小さい）。経緯線は WGS84。")
             .arg(departure, 0, 'f', 3));
    // Drawn in red on the right of the note's line, after which the pen goes back to ink for what
    // follows.
    if (missingTiles > 0) {
        painter.setPen(QColor(0xc0, 0x1c, 0x28));
        Text(painter, QPointF(footer.right(), top + 12.5 * kPt),
             QStringLiteral("⚠ 地図タイル %1 枚を取得できず（灰色の部分）").arg(missingTiles), Anchor::Right);
        painter.setPen(QColor::fromRgba(kInk));
    }

    const std::vector<std::size_t> on = TracksOnSheet(view.Scene(), plan, sheet);
    // The legend is drawn only when more than one track reaches this sheet.
    if (on.size() > 1) {
        double x = footer.left();
        const double y = top + 16.5 * kPt;
        painter.setFont(SheetFont(6.5));
        Text(painter, QPointF(x, y), QStringLiteral("凡例"));
        x += TextWidth(painter, QStringLiteral("凡例")) + 2 * kPt;
        const auto& tracks = view.Scene().Tracks();
        for (const std::size_t i : on) {
            map::TrackLines style;
            // Styled as the map draws the track: `newest` marks the scene's last track, `colour`
            // is its index and `rgb` is its own colour. TrackColour resolves these against the
            // view's palette.
            style.newest = i + 1 == tracks.size();
            style.colour = i;
            style.rgb = tracks[i].colour;
            const QString name = QString::fromStdString(map::LegendText(tracks[i]));
            const double w = 6 * kPt + TextWidth(painter, name) + 4 * kPt;
            // Each entry takes a 5 mm swatch, a 1 mm gap, the name and 4 mm after it. The first
            // entry that would pass the footer's right edge becomes "…" and ends the legend.
            if (x + w > footer.right()) {
                Text(painter, QPointF(x, y), QStringLiteral("…"));
                break;
            }
            painter.setPen(QPen(TrackColour(style, view.palette()), 1.6));
            painter.drawLine(QPointF(x, y - 1 * kPt), QPointF(x + 5 * kPt, y - 1 * kPt));
            painter.setPen(QColor::fromRgba(kInk));
            Text(painter, QPointF(x + 6 * kPt, y), name);
            x += w;
        }
    }
    if (!texts.credit.isEmpty()) {
        painter.setFont(SheetFont(6.5));
        // The credit wraps within the footer height left below the legend line.
        const QRectF credit(footer.left(), top + 18.5 * kPt, footer.width(), footer.bottom() - top - 18.5 * kPt);
        painter.drawText(credit, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, texts.credit);
    }
    painter.restore();
}

bool PaintSheets(QPagedPaintDevice& device, TrackMapView& view, const PrintPlan& plan, const SheetTexts& texts,
                 const std::function<int(std::size_t)>& beforeSheet)
{
    QPainter painter;
    for (std::size_t k = 0; k < plan.sheets.size(); ++k) {
        // The layout is set before begin or newPage, so the page about to start takes this sheet's
        // size and orientation.
        device.setPageLayout(SheetPageLayout(plan, k));
        // Runs before the page starts; its return value is the count of tiles it could not get,
        // which the footer warns of.
        const int missing = beforeSheet ? beforeSheet(k) : 0;
        // The painter begins on the first sheet only; each later sheet opens a new page.
        if (k == 0 ? !painter.begin(&device) : !device.newPage())
            return false;
        // Reset on each page so the points scale below does not compound from page to page.
        painter.resetTransform();
        // Points, whatever the device's resolution.
        painter.scale(device.logicalDpiX() / 72.0, device.logicalDpiY() / 72.0);
        PaintSheet(painter, view, plan, k, texts, missing);
    }
    // With no sheets the painter never began, which counts as success; otherwise the result is
    // end()'s.
    return !painter.isActive() || painter.end();
}

QByteArray SheetsPdf(TrackMapView& view, const PrintPlan& plan, const SheetTexts& texts,
                     const std::function<int(std::size_t)>& beforeSheet)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer lives in its own scope, so it is gone before the bytes are returned. At 72
        // dpi the points scale in PaintSheets is 1.
        QPdfWriter writer(&buffer);
        // One unit a point: the sheet is laid out in points, and a track's pen is as wide on
        // paper as on screen in points.
        writer.setResolution(72);
        writer.setTitle(texts.title);
        writer.setCreator(QStringLiteral("ZELM"));
        // A failure on any page gives an empty array.
        if (!PaintSheets(writer, view, plan, texts, beforeSheet))
            return {};
    }
    return bytes;
}

}  // namespace zelm::ui
