// 表示 → 訪れた都道府県: the prefectures the tracks on the map passed through, each coloured by
// how many did, with a legend; a click on a prefecture keeps only its tracks in the list (a click
// on it again, or outside every prefecture, shows them all again). Which prefectures a track
// passed through is worked out on a worker thread from the scene's points, once per track.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "map/prefecture_index.h"
#include "ui/map/map_layer.h"

class QAction;
class QMenu;

namespace zelm::ui {

class SearchFilterProxy;
class TrackMapView;

class VisitedPrefectures : public QObject {
    Q_OBJECT
public:
    VisitedPrefectures(TrackMapView* view, SearchFilterProxy* proxy, QObject* parent);

    // Adds the checkable 訪れた都道府県 item to `menu`.
    QAction* AddTo(QMenu* menu);
    void SetShown(bool shown);
    bool Shown() const { return shown_; }

    // How many tracks passed through each prefecture (index: JIS code), once worked out.
    const std::array<int, 48>& Counts() const { return counts_; }
    // Whether the counts are those of the tracks the map shows now.
    bool Current() const;

    // A click at `at` (the view's coordinates): filters the list to the prefecture there; false
    // when the layer is not shown.
    bool ClickAt(QPointF at);
    // The prefecture the list is filtered to, 0 for none.
    int Filtered() const { return filtered_; }

signals:
    // For the status bar.
    void Said(const QString& text);
    // The counts were worked out again.
    void Counted();

private:
    class Layer;
    friend class Layer;
    // Starts the worker when the scene's tracks are not those counted; on the GUI thread.
    void Want(const map::MapScene& scene);

    QPointer<TrackMapView> view_;
    SearchFilterProxy* proxy_;
    bool shown_ = false;
    std::shared_ptr<const map::Prefectures> prefectures_;  // null until a worker read it
    // Per track (by id and the points it was worked out from), the prefectures it passed through.
    struct Visited {
        const void* points = nullptr;
        map::PrefectureSet set;
    };
    std::unordered_map<std::uint64_t, Visited> visited_;
    std::vector<std::pair<std::uint64_t, const void*>> counted_;  // the tracks the counts are of
    std::vector<std::pair<std::uint64_t, const void*>> asked_;    // those a worker is on
    bool working_ = false;
    std::array<int, 48> counts_{};
    int filtered_ = 0;
};

}  // namespace zelm::ui
