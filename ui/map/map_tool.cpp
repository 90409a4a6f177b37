/*
 * Keeps the map tools in one table and implements what each does. The view gets a tool from
 * MakeMapTool by name and feeds it presses, drags, clicks, hovering, leaving and keys through a
 * MapToolContext, then calls Paint for its overlay. The base MapTool does nothing, except that
 * Hover and Leave forward to the context's inspection. BrowseTool passes clicks to the context,
 * and PointsTool hands press and drag to the context's PointPicker. RulerTool keeps its own line
 * in points_, pointer_ and laying_, shared by its handlers and Paint, with Tell reporting the
 * length.
 */
#include "ui/map/map_tool.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>

#include "geo/track_shape.h"
#include "ui/map/map_layer.h"
#include "ui/map/search_tool.h"

namespace zelm::ui {
namespace {

// Gives each row a plain function pointer, the type MapToolEntry::make holds.
template <typename Tool>
std::unique_ptr<MapTool> Make()
{
    return std::make_unique<Tool>();
}

// The tools, in the ツール menu's order: a new tool is a row here.
const std::array<MapToolEntry, 4> kTools = {{
    {BrowseTool::kInfo, &Make<BrowseTool>},
    {PointsTool::kInfo, &Make<PointsTool>},
    {RulerTool::kInfo, &Make<RulerTool>},
    {SearchTool::kInfo, &Make<SearchTool>},
}};

// Linear search by name. An unknown name such as "nope" gets the first row, browse.
const MapToolEntry& EntryOf(std::string_view name)
{
    for (const MapToolEntry& entry : kTools) {
        if (name == entry.info.name)
            return entry;
    }
    return kTools.front();
}

// Both the ruler's hint and Tell's text for an empty line.
constexpr char kRulerHint[] = "距離を測る: 地図上の点をクリックしてください";

}  // namespace

std::span<const MapToolEntry> MapTools() { return kTools; }

std::unique_ptr<MapTool> MakeMapTool(std::string_view name) { return EntryOf(name).make(); }

const MapToolInfo& MapToolInfoOf(std::string_view name) { return EntryOf(name).info; }

// False leaves the drag to the view, which moves the map.
bool MapTool::Press(MapToolContext&, QPointF, Qt::KeyboardModifiers) { return false; }
void MapTool::Drag(MapToolContext&, QPointF, QPointF) {}
void MapTool::DragEnd(MapToolContext&, QPointF, QPointF) {}
void MapTool::Click(MapToolContext&, QPointF, Qt::KeyboardModifiers) {}
void MapTool::Hover(MapToolContext& context, QPointF at) { context.Inspect(at); }
void MapTool::Leave(MapToolContext& context) { context.InspectNothing(); }
bool MapTool::Key(MapToolContext&, QKeyEvent&) { return false; }
void MapTool::Paint(QPainter&, const MapFrame&) const {}

// ---- Browse ------------------------------------------------------------------------------

const MapToolInfo BrowseTool::kInfo{"browse", "移動(&M)", Qt::Key_1, nullptr, true, Qt::OpenHandCursor};

void BrowseTool::Click(MapToolContext& context, QPointF at, Qt::KeyboardModifiers)
{
    context.ClickTrackAt(at);
}

// ---- Points ------------------------------------------------------------------------------

const MapToolInfo PointsTool::kInfo{"points", "点を選ぶ(&P)", Qt::Key_2,
                                    "点を選ぶ: クリックで一点、Shift+クリックやドラッグで範囲", true, Qt::CrossCursor};

bool PointsTool::Press(MapToolContext& context, QPointF at, Qt::KeyboardModifiers modifiers)
{
    PointPicker* picker = context.Picker();
    // The tool takes the drag only when there is a picker and it accepts the start; otherwise the
    // map moves.
    return picker != nullptr && picker->PickStart(at, modifiers & Qt::ShiftModifier);
}

void PointsTool::Drag(MapToolContext& context, QPointF, QPointF to)
{
    // Without a picker the drag is dropped.
    if (PointPicker* picker = context.Picker())
        picker->PickExtend(to);
}

// ---- Ruler -------------------------------------------------------------------------------

const MapToolInfo RulerTool::kInfo{"ruler", "距離を測る(&R)", Qt::Key_3, kRulerHint, false, Qt::CrossCursor};

std::optional<double> RulerTool::Metres(bool withPointer) const
{
    // A copy, so the leg to the pointer is never stored in points_.
    std::vector<geo::Position> line = points_;
    // After Esc laying_ is false, so the length is that of the finished line alone.
    if (withPointer && laying_ && pointer_)
        line.push_back(*pointer_);
    return geo::GeodesicLength({line});
}

void RulerTool::Tell(MapToolContext& context) const
{
    if (points_.empty()) {
        context.Say(QString::fromUtf8(kRulerHint));
        return;
    }
    const std::optional<double> metres = Metres(true);
    // Three decimals of km: 2500 m reads "2.500 km".
    const QString length = metres ? QStringLiteral("%1 km").arg(*metres / 1000, 0, 'f', 3) : QStringLiteral("(PROJ を読み込めません)");
    context.Say(laying_ ? QStringLiteral("距離 %1（%2 点）　Esc で終わる").arg(length).arg(points_.size())
                        : QStringLiteral("距離 %1（%2 点）").arg(length).arg(points_.size()));
}

void RulerTool::Click(MapToolContext& context, QPointF at, Qt::KeyboardModifiers)
{
    // Clicks while laying only add points; the first click after Esc starts afresh.
    if (!laying_) {
        // A click after a finished line starts another.
        points_.clear();
        laying_ = true;
    }
    const geo::Position place = context.Scene().ToPosition({at.x(), at.y()});
    points_.push_back(place);
    // The leg to the pointer starts at zero length until the pointer moves.
    pointer_ = place;
    Tell(context);
    context.Repaint();
}

void RulerTool::Hover(MapToolContext& context, QPointF at)
{
    // The next leg follows the pointer; no track point is inspected meanwhile.
    if (!laying_)
        return;
    pointer_ = context.Scene().ToPosition({at.x(), at.y()});
    Tell(context);
    context.Repaint();
}

void RulerTool::Leave(MapToolContext& context)
{
    // Only the leg goes; the points stay and laying continues when the pointer returns.
    pointer_.reset();
    context.Repaint();
}

bool RulerTool::Key(MapToolContext& context, QKeyEvent& event)
{
    if (event.key() != Qt::Key_Escape)
        return false;
    // Two Escs: the first ends the line and keeps it, the second clears it.
    if (laying_) {
        laying_ = false;
        pointer_.reset();
    } else {
        points_.clear();
    }
    Tell(context);
    context.Repaint();
    return true;
}

void RulerTool::Paint(QPainter& painter, const MapFrame& frame) const
{
    // front() below needs at least one point.
    if (points_.empty())
        return;
    std::vector<QPointF> at;
    for (const geo::Position& p : points_)
        at.push_back(frame.At(p));
    if (laying_ && pointer_)
        at.push_back(frame.At(*pointer_));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A white casing under a dark line reads over any base map.
    QPainterPath path;
    path.moveTo(at.front());
    for (std::size_t i = 1; i < at.size(); ++i)
        path.lineTo(at[i]);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 2, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.5));
    painter.setBrush(Qt::white);
    // Circles mark the clicked points only, not the pointer's end.
    for (std::size_t i = 0; i < points_.size(); ++i)
        painter.drawEllipse(at[i], 4, 4);
    // The label sits 10,8 px past the last drawn end (the pointer while laying). No label is drawn
    // when PROJ cannot give a length.
    if (const std::optional<double> metres = Metres(true)) {
        const QString label = QStringLiteral("%1 km").arg(*metres / 1000, 0, 'f', 3);
        const QFontMetricsF metrics(painter.font());
        QRectF box = metrics.boundingRect(label).adjusted(-4, -2, 4, 2);
        box.moveTopLeft(at.back() + QPointF(10, 8));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 225));
        painter.drawRoundedRect(box, 3, 3);
        painter.setPen(QColor(0x20, 0x20, 0x20));
        painter.drawText(box, Qt::AlignCenter, label);
    }
    // Restores the pen, brush and antialiasing for whatever paints next.
    painter.restore();
}

}  // namespace zelm::ui
