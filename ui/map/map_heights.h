// The map window's heights: the 標高 menu choosing the elevation source, the heights of the
// store's tracks (TrackHeights), the list's ascent and highest columns, the profile panel of the
// picked track linked to the map both ways, and the information panel (軌跡の情報, F7).
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tiles/map_source.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QMainWindow;
class QMenu;

namespace zelm::ui {

class ElevationProfilePanel;
class TrackEditor;
class TrackHeights;
class TrackInfoPanel;
class TrackListModel;
class TrackListPanel;
class TrackMapView;
class TrackStore;

class MapHeights : public QObject {
    Q_OBJECT
public:
    // What the heights need of the window they are part of.
    struct Parts {
        QMainWindow* window;
        TrackStore* store;
        TrackListModel* model;
        TrackListPanel* list;
        TrackMapView* view;
        TrackEditor* editor;
        QDockWidget* tabWith;  // the panel the information panel shares a place with
        QMenu* viewMenu;       // 表示, where the information panel is shown from
        std::function<void(const QString&)> showPointInfo;  // the status bar's text of a point
    };
    explicit MapHeights(const Parts& parts);

    TrackHeights* Heights() const { return heights_; }
    ElevationProfilePanel* Profile() const { return profile_; }
    TrackInfoPanel* Info() const { return info_; }

    // The elevation sources found into the 標高 menu, the remembered one chosen.
    void ShowSources(tiles::SourceList sources);
    // The elevation source chosen before (empty: none).
    static QString Remembered();
    // Chooses the source `id` (empty, or one not found: none).
    void Choose(const QString& id);
    // Marks record `record` of track `id` on the profile when it shows that track (0: none).
    void MarkProfile(std::uint64_t id, std::uint32_t record);
    // The height of a record from the source chosen, if known.
    std::optional<double> HeightAt(std::uint64_t id, std::uint32_t record) const;
    // The heights to write with an export or a save of track `id`: none without a source.
    std::shared_ptr<const std::vector<double>> ToWrite(std::uint64_t id) const;

private:
    void BuildInfoPanel(const Parts& parts);

    QMainWindow* window_;
    TrackStore* store_;
    TrackListPanel* list_;
    TrackMapView* view_;
    std::function<void(const QString&)> showPointInfo_;
    TrackHeights* heights_ = nullptr;
    ElevationProfilePanel* profile_ = nullptr;
    TrackInfoPanel* info_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* end_ = nullptr;  // the separator after the sources
    QActionGroup* group_ = nullptr;
};

}  // namespace zelm::ui
