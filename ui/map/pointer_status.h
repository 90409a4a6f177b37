// What the map window's status bar says of the pointer: its position (in the listing's notation
// and in decimal degrees, at the right end) and the track point under it, marked on the map and on
// the height profile; a track point pointed at takes the place of a passing message that has been
// up long enough to be read.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QString>

#include <optional>

class QLabel;
class QMainWindow;

namespace zelm::ui {

class MapHeights;
class TrackMapView;
class TrackStore;

class PointerStatus : public QObject {
    Q_OBJECT
public:
    // The labels are added to the window's status bar: the point's after the widgets already
    // there, the position among the permanent ones.
    PointerStatus(QMainWindow* window, TrackStore* store, TrackMapView* view);

    // Where heights of a point come from, and the profile marked (none until set).
    void SetHeights(MapHeights* heights) { heights_ = heights; }

    // The text the pointer's point shows at `at` on the map; empty when no point is near. Also
    // marks that point.
    QString InspectAt(QPointF at);
    // The position under `at` on the map; empty while the map has no place.
    QString PlaceText(QPointF at) const;
    void ShowPointInfo(const QString& text);
    // The track under the pointer was being read: says what it says now.
    void Reinspect();

    QLabel* Place() const { return place_; }
    QLabel* PointInfo() const { return pointInfo_; }

    // How long a passing message is left before a point pointed at takes its place, in ms.
    static constexpr int kMessageReadMs = 2000;

private:
    void MarkProfile(std::uint64_t id, std::uint32_t record) const;

    QMainWindow* window_;
    TrackStore* store_;
    TrackMapView* view_;
    MapHeights* heights_ = nullptr;
    QLabel* place_;
    QLabel* pointInfo_;
    QElapsedTimer sinceSaid_;           // since the last passing message was shown
    std::optional<QPointF> inspecting_;  // where the pointer waits for a track being read
};

}  // namespace zelm::ui
