// Heights of the store's tracks from the elevation source the user chose (標高 menu): fetched off
// the GUI thread by tiles::ElevationLoader, by each track's positions after its datum, and kept
// by track id for the list's columns and the profile panel.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <unordered_map>
#include <vector>

#include "geo/elevation.h"
#include "tiles/elevation_loader.h"
#include "tiles/map_source.h"
#include "tiles/tile_cache.h"

namespace zelm::ui {

class TrackStore;

class TrackHeights : public QObject {
    Q_OBJECT
public:
    // Heights for `store`'s tracks, tiles kept in the disk cache under `cacheRoot` (empty: the
    // default one).
    explicit TrackHeights(TrackStore* store, const QString& cacheRoot = {}, QObject* parent = nullptr);
    ~TrackHeights() override;

    // The elevation sources found in the elevation folders (read again by FindSources, which may
    // wait for a writer's lock: off the GUI thread, find them and SetSources).
    const tiles::SourceList& Sources() const { return sources_; }
    void FindSources();
    void SetSources(tiles::SourceList sources) { sources_ = std::move(sources); }

    // Chooses the source `id` and asks for every track's heights again; an empty id: no heights.
    // False (and no source) when there is no such source.
    bool Choose(const QString& id);
    const QString& Chosen() const { return chosen_; }

    // A track's heights by record (NaN: none), or nullptr while they are not known.
    const std::vector<double>* HeightsOf(std::uint64_t id) const;
    // Its ascent, descent, lowest and highest point; nullopt while not known or with no height.
    std::optional<geo::HeightSummary> SummaryOf(std::uint64_t id) const;
    // Whether heights are being fetched.
    bool Busy() const { return !queue_.empty() || !loader_->isIdle(); }

    // Asked (on the GUI thread) before a tile server is asked for more than Bound() tiles since
    // the source was chosen, with the number the tracks so far need: true lets it fetch them all,
    // false stops fetching until the source is chosen again. Without it, fetching stops.
    void SetAsk(std::function<bool(int tiles)> ask) { ask_ = std::move(ask); }
    int Bound() const { return bound_; }
    void SetBound(int tiles) { bound_ = tiles; }

    // The loader's failures, or that fetching was stopped; empty while all goes well.
    QString Status() const;
    tiles::ElevationLoader* Loader() const { return loader_; }

signals:
    // These tracks' heights arrived (or went, with the source).
    void HeightsChanged(const std::vector<std::uint64_t>& ids);
    void StatusChanged(const QString& status);
    // The last track's heights arrived.
    void Idle();

private:
    struct Known {
        std::vector<double> heights;
        std::optional<geo::HeightSummary> summary;
    };

    void Queue(const std::vector<std::uint64_t>& ids);
    void Forget(const std::vector<std::uint64_t>& ids);
    void Pump();
    void Restart();

    TrackStore* store_;
    tiles::TileCache cache_;
    tiles::ElevationLoader* loader_;
    tiles::SourceList sources_;
    QString chosen_;
    std::unordered_map<std::uint64_t, Known> known_;
    std::deque<std::uint64_t> queue_;
    QTimer pump_;
    QSet<tiles::TileKey> counted_;  // a server's tiles asked for since the source was chosen
    int bound_ = tiles::kDefaultElevationTileBound;
    bool unbounded_ = false;        // the user let it fetch whatever the tracks need
    bool stopped_ = false;          // the user said no
    std::function<bool(int)> ask_;
};

}  // namespace zelm::ui
