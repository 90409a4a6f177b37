// 軌跡の情報 (表示 → 軌跡の情報, F7): the first selected track's figures — points, length, the
// ascent, descent and steepest slope when heights are known, its bounds, datum and file — and
// always those of the points picked on the map.
#pragma once

#include <QDockWidget>

#include <cstdint>

class QLabel;

namespace zelm::ui {

class TrackHeights;
class TrackStore;

class TrackInfoPanel : public QDockWidget {
    Q_OBJECT
public:
    TrackInfoPanel(TrackStore* store, TrackHeights* heights, QWidget* parent = nullptr);

    // The track shown (0: none).
    void ShowTrack(std::uint64_t id);
    std::uint64_t Track() const { return id_; }
    // What the points picked come to (the editor's text), or empty.
    void ShowPick(const QString& text);
    // Works the figures out again (the track, its heights or its datum changed).
    void Refresh();

    QLabel* Figures() const { return figures_; }
    QLabel* Pick() const { return pick_; }

private:
    TrackStore* store_;
    TrackHeights* heights_;
    std::uint64_t id_ = 0;
    QLabel* figures_;
    QLabel* pick_;
};

}  // namespace zelm::ui
