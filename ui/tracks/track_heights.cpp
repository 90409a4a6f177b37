/*
 * Fetches heights for the store's tracks from the chosen elevation source. The store's signals
 * queue track ids (appended, geometry changed) or forget them (removed, geometry changed). A
 * zero-interval timer runs Pump, which hands up to kTracksPerSlice tracks per turn to the
 * ElevationLoader. The loader's heightsReady fills known_ with the heights and a summary, then
 * emits HeightsChanged. For a TileJson source, the tiles are counted first; past bound_, the ask_
 * callback decides whether fetching goes on or stops until Restart.
 */
#include "ui/tracks/track_heights.h"

#include <cmath>

#include "tiles/elevation_source.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {
namespace {

// Tracks whose positions are handed over per turn of the event loop: working out the tiles under
// a track of 2,000 points takes a fraction of a millisecond, and the GUI thread stays responsive
// whatever the number of tracks.
constexpr int kTracksPerSlice = 20;

}  // namespace

TrackHeights::TrackHeights(TrackStore* store, const QString& cacheRoot, QObject* parent)
    : QObject(parent), store_(store), cache_(cacheRoot.isEmpty() ? tiles::TileCache::DefaultRoot() : cacheRoot),
      loader_(new tiles::ElevationLoader(&cache_, this))
{
    pump_.setInterval(0);
    connect(&pump_, &QTimer::timeout, this, [this] { Pump(); });
    // Drops results for a row removed since it was requested.
    connect(loader_, &tiles::ElevationLoader::heightsReady, this, [this](quint64 id, std::vector<double> heights) {
        if (store_->Find(id) == nullptr)
            return;
        Known known;
        std::vector<std::optional<double>> values;
        values.reserve(heights.size());
        for (double h : heights)
            values.push_back(std::isnan(h) ? std::nullopt : std::optional(h));
        known.summary = geo::SummariseHeights(values);
        known.heights = std::move(heights);
        known_[id] = std::move(known);
        emit HeightsChanged({id});
    });
    connect(loader_, &tiles::ElevationLoader::statusChanged, this, [this] { emit StatusChanged(Status()); });
    connect(loader_, &tiles::ElevationLoader::idle, this, [this] {
        // Idle is emitted only when nothing is left waiting to be pumped either.
        if (queue_.empty())
            emit Idle();
    });
    connect(store_, &TrackStore::Appended, this, [this](const std::vector<std::uint64_t>& ids) { Queue(ids); });
    connect(store_, &TrackStore::GeometryChanged, this, [this](const std::vector<std::uint64_t>& ids) {
        // Forgotten first, so old heights are not shown against the new geometry while new ones
        // are fetched.
        Forget(ids);
        Queue(ids);
    });
    connect(store_, &TrackStore::RowsRemoved, this, [this](const std::vector<std::uint64_t>& ids) { Forget(ids); });
    connect(store_, &TrackStore::Reset, this, [this] { Restart(); });
}

TrackHeights::~TrackHeights() = default;

void TrackHeights::FindSources() { sources_ = tiles::FindElevationSources(); }

bool TrackHeights::Choose(const QString& id)
{
    std::vector<tiles::MapSource> chain;
    if (!id.isEmpty()) {
        chain = tiles::ElevationChain(sources_, id);
        // An unknown id changes nothing and returns false; an empty id clears the chain, after
        // which Queue does nothing.
        if (chain.empty())
            return false;
    }
    chosen_ = id;
    loader_->setSources(std::move(chain));
    Restart();
    return true;
}

void TrackHeights::Restart()
{
    std::vector<std::uint64_t> had;
    for (const auto& [id, known] : known_)
        had.push_back(id);
    known_.clear();
    queue_.clear();
    counted_.clear();
    // Restart also drops the tile count, a given yes, and a stop, so the question can be asked
    // again.
    unbounded_ = false;
    stopped_ = false;
    loader_->setSources(loader_->sources());
    // Tells the views that every height they showed is gone.
    if (!had.empty())
        emit HeightsChanged(had);
    std::vector<std::uint64_t> all;
    for (const TrackRow& row : store_->Rows())
        all.push_back(row.id);
    Queue(all);
    emit StatusChanged(Status());
}

const std::vector<double>* TrackHeights::HeightsOf(std::uint64_t id) const
{
    const auto it = known_.find(id);
    return it == known_.end() ? nullptr : &it->second.heights;
}

std::optional<geo::HeightSummary> TrackHeights::SummaryOf(std::uint64_t id) const
{
    const auto it = known_.find(id);
    return it == known_.end() ? std::nullopt : it->second.summary;
}

QString TrackHeights::Status() const
{
    if (stopped_)
        return QStringLiteral("標高タイルの取り寄せを止めました");
    return loader_->status();
}

void TrackHeights::Queue(const std::vector<std::uint64_t>& ids)
{
    // With no source, or after the user said no, nothing is queued.
    if (loader_->sources().empty() || stopped_)
        return;
    queue_.insert(queue_.end(), ids.begin(), ids.end());
    pump_.start();
}

void TrackHeights::Forget(const std::vector<std::uint64_t>& ids)
{
    std::vector<std::uint64_t> gone;
    for (std::uint64_t id : ids) {
        loader_->cancel(id);
        if (known_.erase(id) > 0)
            gone.push_back(id);
    }
    if (!gone.empty())
        emit HeightsChanged(gone);
}

void TrackHeights::Pump()
{
    const std::vector<tiles::MapSource>& chain = loader_->sources();
    for (int n = 0; n < kTracksPerSlice && !queue_.empty() && !chain.empty(); ++n) {
        const std::uint64_t id = queue_.front();
        queue_.pop_front();
        const TrackRow* row = store_->Find(id);
        // A NaN latitude marks a record that is not a position: kept as nullopt for the loader,
        // and left out of the tile count.
        if (row == nullptr || !row->geometry.places)
            continue;  // not a track, or its geometry follows (GeometryChanged queues it again)
        std::vector<std::optional<geo::Position>> positions;
        std::vector<geo::Position> places;
        positions.reserve(row->geometry.places->size());
        for (const geo::Position& p : *row->geometry.places) {
            const bool place = std::isfinite(p.latitude);
            positions.push_back(place ? std::optional(p) : std::nullopt);
            if (place)
                places.push_back(p);
        }
        if (chain.front().kind == tiles::SourceKind::TileJson && !unbounded_) {
            // A track across Japan needs thousands of tiles: the user is told how many first.
            QSet<tiles::TileKey> more = counted_;
            for (const tiles::TileKey& key : tiles::ElevationTilesFor(chain.front(), places))
                more.insert(key);
            if (more.size() > bound_) {
                pump_.stop();
                // The tracks waiting are counted too, so that the question is asked once.
                for (std::uint64_t next : queue_)
                    if (const TrackRow* r = store_->Find(next); r != nullptr && r->geometry.places) {
                        std::vector<geo::Position> ps;
                        for (const geo::Position& p : *r->geometry.places)
                            if (std::isfinite(p.latitude))
                                ps.push_back(p);
                        for (const tiles::TileKey& key : tiles::ElevationTilesFor(chain.front(), ps))
                            more.insert(key);
                    }
                // Without an ask_ callback the answer is no.
                const bool yes = ask_ && ask_(int(more.size()));
                if (!yes) {
                    // Fetching stays stopped until Restart, through Choose or the store's Reset.
                    stopped_ = true;
                    queue_.clear();
                    emit StatusChanged(Status());
                    return;
                }
                // After a yes, no more tiles are counted until Restart.
                unbounded_ = true;
                pump_.start();
            }
            counted_ = std::move(more);
        }
        // Positions keep one entry per record, so the heights that come back match the records.
        loader_->request(id, std::move(positions));
    }
    // The timer stops when the queue is empty; Queue starts it again.
    if (queue_.empty())
        pump_.stop();
}

}  // namespace zelm::ui
