// Heights along tracks from elevation tiles, fetched by the base map's machinery (TileLoader: the
// HTTP cache, the User-Agent, at most a few requests at once, the limits, offline from the cache)
// and read off the GUI thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include "geo/elevation.h"
#include "geo/position.h"
#include "tiles/map_source.h"
#include "tiles/tile_key.h"
#include "tiles/tile_loader.h"

namespace zelm::tiles {

// How many tiles heights may fetch unasked: a track across Japan needs thousands at level 14, and
// the user is asked (the window) or must say so (zelm-list --elevation-tiles) above this.
inline constexpr int kDefaultElevationTileBound = 200;

// The tiles of `source`'s finest level that heights at `positions` are read from.
QList<TileKey> ElevationTilesFor(const MapSource& source, std::span<const geo::Position> positions);

// Decoded elevation tiles each source's tile loader keeps in memory after they were read (its LRU;
// the disk cache keeps them after that).
inline constexpr qint64 kElevationMemoryBytes = qint64{64} << 20;
// A job is read in pieces of its positions, sorted along a Hilbert curve over their tiles, each
// piece needing at most this many tiles...
inline constexpr int kElevationPieceTiles = 32;
// ...and at most this many pieces wait for their tiles or are read at once, jobs taken in the
// order they were asked for. So the tiles held for heights are at most kElevationMemoryBytes a
// source plus kElevationPieces x kElevationPieceTiles decoded tiles (256 KiB each at 256 pixels),
// however many jobs and tiles a run has.
inline constexpr int kElevationPieces = 4;

// Heights for jobs of positions (a track's records), each job answered once by heightsReady when
// every tile under it has arrived or failed. Heights are read at the source's finest level; where
// it has no data (a pixel coded as none, or no tile at all) the next source of the chain is read,
// fetching only the tiles under the positions still without a height. Jobs are taken up in the
// order they were asked for (a caller wanting few tiles at once asks for nearby tracks one after
// the other); a tile is held only while a piece waiting for it needs it.
class ElevationLoader : public QObject {
    Q_OBJECT

public:
    // A loader keeping fetched tiles in `cache` (not owned; null: nothing kept on disk).
    explicit ElevationLoader(TileCache* cache, QObject* parent = nullptr);
    ~ElevationLoader() override;

    // Limits of the tile loaders, for tests; takes effect at the next setSources.
    void setOptions(const TileLoader::Options& options) { options_ = options; }

    // Where a piece's heights are worked out: handed the work, runs it on some thread, now or
    // later. Unset (the default): on the loader's own thread pool. Whichever, the result comes
    // back through the event loop, never within the call that began the read (a test reads at
    // once, as a pool does when it is quicker than its caller).
    using ReadRunner = std::function<void(std::function<void()> work)>;
    void setReadRunner(ReadRunner runner) { runner_ = std::move(runner); }

    // The source and the ones read where it has no data, in order (ElevationChain); empty: no
    // heights at all. Every job is dropped unanswered.
    void setSources(std::vector<MapSource> chain);
    const std::vector<MapSource>& sources() const { return chain_; }

    // Asks for the heights at `positions` (nullopt: a record that is no place, given no height).
    // A job asked for again replaces the earlier one. With no source, answered at once with none.
    void request(quint64 job, std::vector<std::optional<geo::Position>> positions);
    // Drops a job unanswered.
    void cancel(quint64 job);

    // Whether no job is waiting.
    bool isIdle() const { return jobs_.empty(); }
    // Jobs waiting.
    int pending() const { return int(jobs_.size()); }
    // Decoded tiles held for the pieces waiting or being read, all sources together (the tile
    // loaders' memory apart).
    int tilesHeld() const;
    // The loaders' failures in one line ("標高タイルを取得できません (host: reason)"), empty while
    // all goes well.
    QString status() const;
    // Tiles that failed for another reason than not being there (404), since setSources.
    int tilesFailed() const { return failures_; }
    // Tiles asked for from each source of the chain since setSources, first source first.
    std::vector<int> tilesAsked() const;

    // The most tiles asked of the chain's tile servers (TileJSON sources; a local file is read
    // whatever it takes) since setSources, fallbacks included; -1 (the default): no bound. A
    // source whose tiles would pass it is not asked: its positions go on to the next source.
    void setServerTileBudget(int tiles) { budget_ = tiles; }
    // Tiles of servers not asked for because of the bound, since setSources.
    int tilesBeyondBudget() const { return beyondBudget_; }
    // Tiles asked of servers since setSources, as the bound counts them.
    int serverTilesAsked() const { return serverAsked_; }

signals:
    // The heights of a job, one per position: NaN where there is none.
    void heightsReady(quint64 job, std::vector<double> heights);
    void statusChanged(QString status);
    // The last waiting job was answered.
    void idle();

private:
    struct Stage;
    struct Job {
        std::vector<std::optional<geo::Position>> positions;
        std::vector<double> heights;
        std::size_t stage = 0;
        std::vector<std::size_t> order;  // the positions without a height at this stage, by tile
        std::size_t next = 0;            // the first of `order` not yet in a piece
        int pieces = 0;                  // pieces of this stage not yet read
        quint64 serial = 0;              // which request of this job it is (also their order)
    };
    // Positions of one job whose heights are read together, from at most kElevationPieceTiles.
    struct Piece {
        quint64 job = 0;
        quint64 serial = 0;
        std::size_t stage = 0;
        std::vector<std::size_t> indices;
        QList<TileKey> needed;
        bool reading = false;  // being read on the pool
    };

    void startStage(quint64 id);
    // Makes pieces of the waiting jobs, first asked first, while fewer than kElevationPieces are.
    void fill();
    void checkPieces(std::size_t stage);
    void updateWanted(std::size_t stage);
    void read(quint64 piece);
    // A piece's heights, read (queued from read()).
    void pieceRead(quint64 piece, unsigned generation, std::vector<double> heights);
    void finish(quint64 id);
    void dropJob(quint64 id);
    void prune(std::size_t stage);
    bool resolved(const Stage& stage, const TileKey& key) const;

    TileCache* cache_;
    TileLoader::Options options_;
    std::vector<MapSource> chain_;
    std::vector<std::unique_ptr<Stage>> stages_;
    std::map<quint64, Job> jobs_;
    std::map<quint64, Piece> pieces_;          // by when they were made
    std::map<quint64, quint64> waiting_;       // jobs with positions in no piece yet: serial -> job
    quint64 pieceSerial_ = 0;
    QThreadPool pool_;
    ReadRunner runner_;
    unsigned generation_ = 0;
    quint64 serial_ = 0;
    int failures_ = 0;
    int budget_ = -1;
    int serverAsked_ = 0;
    int beyondBudget_ = 0;
};

}  // namespace zelm::tiles

Q_DECLARE_METATYPE(std::vector<double>)
