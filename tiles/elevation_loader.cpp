#include "tiles/elevation_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include <QMetaObject>

#include "tiles/elevation_source.h"

namespace zelm::tiles {
namespace {

constexpr double kNoHeight = std::numeric_limits<double>::quiet_NaN();

// Tiles' pictures read as heights where the reader asks, their pixels decoded one at a time (a
// track reads a few of a tile's 65,536; on the pool).
class ImageHeights final : public geo::HeightTiles {
public:
    ImageHeights(QHash<TileKey, QImage> images, geo::HeightCoding coding) : images_(std::move(images)), coding_(coding)
    {
    }

    const geo::HeightTile* Find(const geo::HeightTileId& id) const override
    {
        const auto done = tiles_.find(id);
        if (done != tiles_.end())
            return done->second ? &*done->second : nullptr;
        std::optional<geo::HeightTile>& slot = tiles_[id];
        const auto image = images_.find(TileKey{id.z, id.x, id.y});
        if (image == images_.end() || image->isNull() || image->width() != image->height())
            return nullptr;
        // Read exactly (TilePixels::Exact): 32-bit pixels, alpha not premultiplied.
        if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32)
            *image = image->convertToFormat(QImage::Format_ARGB32);
        geo::HeightTile tile;
        tile.size = image->width();
        tile.pixels = reinterpret_cast<const std::uint32_t*>(std::as_const(*image).constBits());
        tile.stride = static_cast<std::size_t>(image->bytesPerLine()) / sizeof(std::uint32_t);
        tile.coding = coding_;
        slot = tile;
        return &*slot;
    }

private:
    mutable QHash<TileKey, QImage> images_;
    geo::HeightCoding coding_;
    mutable std::map<geo::HeightTileId, std::optional<geo::HeightTile>> tiles_;
};

// The tile a position's height is read in, as a place along the level's Hilbert curve.
std::uint64_t CurveIndexOf(const geo::Position& p, int z)
{
    const geo::WorldPixel at = geo::ToWorldPixel(p, z, 1);
    const std::int64_t side = std::int64_t{1} << z;
    const auto x = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(at.x)), 0, side - 1));
    const auto y = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(at.y)), 0, side - 1));
    return geo::HilbertIndex(z, x, y);
}

}  // namespace

struct ElevationLoader::Stage {
    MapSource source;
    geo::HeightCoding coding = geo::HeightCoding::Gsi;
    TileLoader* loader = nullptr;  // a child of the ElevationLoader
    QHash<TileKey, QImage> images;
    QSet<TileKey> failed;  // had no tile (404) or could not be had: read as no data
    QSet<TileKey> asked;
};

QList<TileKey> ElevationTilesFor(const MapSource& source, std::span<const geo::Position> positions)
{
    QList<TileKey> keys;
    for (const geo::HeightTileId& id : geo::TilesForHeights(positions, source.maxZoom))
        keys.append(TileKey{id.z, id.x, id.y});
    return keys;
}

ElevationLoader::ElevationLoader(TileCache* cache, QObject* parent) : QObject(parent), cache_(cache)
{
    qRegisterMetaType<std::vector<double>>();
    pool_.setMaxThreadCount(1);
}

ElevationLoader::~ElevationLoader()
{
    ++generation_;
    pool_.waitForDone();
}

void ElevationLoader::setSources(std::vector<MapSource> chain)
{
    ++generation_;
    jobs_.clear();
    pieces_.clear();
    waiting_.clear();
    failures_ = 0;
    serverAsked_ = 0;
    beyondBudget_ = 0;
    for (const auto& stage : stages_) {
        // Later, not now: this may be called from one of its signals.
        stage->loader->disconnect(this);
        stage->loader->setSource(NoneSource());
        stage->loader->deleteLater();
    }
    stages_.clear();
    chain_ = std::move(chain);
    for (const MapSource& source : chain_) {
        auto stage = std::make_unique<Stage>();
        stage->source = source;
        stage->coding = HeightCodingOf(source).value_or(geo::HeightCoding::Gsi);
        stage->loader = new TileLoader(cache_, this);
        stage->loader->setOptions(options_);
        stage->loader->setMemoryBytes(kElevationMemoryBytes);
        stage->loader->setWhat(QStringLiteral("標高"));
        // Heights are the pixels' exact colours: never converted for drawing.
        stage->loader->setDecoder([](const QByteArray& bytes) { return DecodeTile(bytes, TilePixels::Exact); });
        // A cache folder and memory of their own, whatever base map has the same id.
        MapSource fetched = source;
        fetched.id = QStringLiteral("elevation.") + source.id;
        stage->loader->setSource(fetched);
        const std::size_t index = stages_.size();
        // Queued: a tile the loader has in memory arrives within setWantedTiles, which must not be
        // called again from inside itself.
        const unsigned generation = generation_;
        connect(stage->loader, &TileLoader::tileReady, this, [this, index, generation](TileKey key, QImage image) {
            if (generation != generation_)
                return;
            Stage& s = *stages_[index];
            s.images.insert(key, image);
            s.failed.remove(key);
            checkPieces(index);
        }, Qt::QueuedConnection);
        connect(stage->loader, &TileLoader::tileFailed, this, [this, index, generation](TileKey key, QString reason) {
            if (generation != generation_)
                return;
            Stage& s = *stages_[index];
            if (s.images.contains(key))
                return;  // had already (from the cache), only its revalidation failed
            s.failed.insert(key);
            // The loader's words for a tile the source does not have (404, or none in the file).
            if (!reason.startsWith(QStringLiteral("タイルがありません")))
                ++failures_;
            checkPieces(index);
        }, Qt::QueuedConnection);
        connect(stage->loader, &TileLoader::statusChanged, this, [this] { emit statusChanged(status()); });
        stages_.push_back(std::move(stage));
    }
    emit statusChanged(status());
}

QString ElevationLoader::status() const
{
    for (const auto& stage : stages_)
        if (!stage->loader->status().isEmpty())
            return stage->loader->status();
    return {};
}

int ElevationLoader::tilesHeld() const
{
    int held = 0;
    for (const auto& stage : stages_)
        held += int(stage->images.size());
    return held;
}

std::vector<int> ElevationLoader::tilesAsked() const
{
    std::vector<int> asked;
    for (const auto& stage : stages_)
        asked.push_back(int(stage->asked.size()));
    return asked;
}

void ElevationLoader::request(quint64 job, std::vector<std::optional<geo::Position>> positions)
{
    dropJob(job);
    Job j;
    j.heights.assign(positions.size(), kNoHeight);
    j.positions = std::move(positions);
    j.serial = ++serial_;
    jobs_[job] = std::move(j);
    if (stages_.empty()) {
        finish(job);
        return;
    }
    startStage(job);
    fill();
}

void ElevationLoader::cancel(quint64 job)
{
    if (!jobs_.contains(job))
        return;
    dropJob(job);
    fill();
    if (jobs_.empty())
        emit idle();
}

void ElevationLoader::dropJob(quint64 id)
{
    const auto it = jobs_.find(id);
    if (it == jobs_.end())
        return;
    waiting_.erase(it->second.serial);
    std::set<std::size_t> stages;
    for (auto p = pieces_.begin(); p != pieces_.end();) {
        if (p->second.job == id) {
            stages.insert(p->second.stage);
            p = pieces_.erase(p);
        } else {
            ++p;
        }
    }
    jobs_.erase(it);
    for (std::size_t stage : stages) {
        prune(stage);
        updateWanted(stage);
    }
}

bool ElevationLoader::resolved(const Stage& stage, const TileKey& key) const
{
    return stage.images.contains(key) || stage.failed.contains(key);
}

void ElevationLoader::startStage(quint64 id)
{
    Job& j = jobs_.at(id);
    if (j.stage >= stages_.size()) {
        finish(id);
        return;
    }
    Stage& stage = *stages_[j.stage];
    std::vector<geo::Position> lacking;
    j.order.clear();
    for (std::size_t i = 0; i < j.positions.size(); ++i)
        if (j.positions[i] && std::isnan(j.heights[i])) {
            lacking.push_back(*j.positions[i]);
            j.order.push_back(i);
        }
    if (lacking.empty()) {
        finish(id);
        return;
    }
    const QList<TileKey> needed = ElevationTilesFor(stage.source, lacking);
    if (budget_ >= 0 && stage.source.kind == SourceKind::TileJson) {
        int added = 0;
        for (const TileKey& key : needed)
            added += stage.asked.contains(key) ? 0 : 1;
        if (serverAsked_ + added > budget_) {
            // Not one of them: a part of the tiles would give a part of the heights, where the
            // bound is there to say how many a run takes before it takes them.
            beyondBudget_ += added;
            ++j.stage;
            startStage(id);
            return;
        }
        serverAsked_ += added;
    }
    for (const TileKey& key : needed)
        stage.asked.insert(key);
    // Nearby positions together, whatever order the track visits them in: a track that crosses a
    // tile many times needs it in one piece, not in many.
    const int z = stage.source.maxZoom;
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
    keyed.reserve(j.order.size());
    for (std::size_t k = 0; k < j.order.size(); ++k)
        keyed.emplace_back(CurveIndexOf(lacking[k], z), j.order[k]);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < keyed.size(); ++k)
        j.order[k] = keyed[k].second;
    j.next = 0;
    j.pieces = 0;
    waiting_[j.serial] = id;
}

void ElevationLoader::fill()
{
    std::set<std::size_t> touched;
    std::vector<geo::HeightTileId> ids;
    while (pieces_.size() < std::size_t{kElevationPieces} && !waiting_.empty()) {
        const quint64 id = waiting_.begin()->second;
        Job& j = jobs_.at(id);
        Piece piece;
        piece.job = id;
        piece.serial = j.serial;
        piece.stage = j.stage;
        const int z = stages_[j.stage]->source.maxZoom;
        // Positions in curve order while their tiles fit in the piece (one position at least).
        while (j.next < j.order.size()) {
            ids.clear();
            geo::TilesForHeight(*j.positions[j.order[j.next]], z, ids);
            qsizetype added = 0;
            for (const geo::HeightTileId& t : ids)
                added += piece.needed.contains(TileKey{t.z, t.x, t.y}) ? 0 : 1;
            if (!piece.indices.empty() && piece.needed.size() + added > kElevationPieceTiles)
                break;
            for (const geo::HeightTileId& t : ids)
                if (!piece.needed.contains(TileKey{t.z, t.x, t.y}))
                    piece.needed.append(TileKey{t.z, t.x, t.y});
            piece.indices.push_back(j.order[j.next++]);
        }
        ++j.pieces;
        if (j.next >= j.order.size())
            waiting_.erase(waiting_.begin());
        touched.insert(piece.stage);
        pieces_.emplace(++pieceSerial_, std::move(piece));
    }
    for (std::size_t stage : touched)
        checkPieces(stage);
}

void ElevationLoader::checkPieces(std::size_t stage)
{
    std::vector<quint64> ready;
    for (const auto& [id, piece] : pieces_) {
        if (piece.stage != stage || piece.reading)
            continue;
        const bool all = std::all_of(piece.needed.begin(), piece.needed.end(),
                                     [&](const TileKey& key) { return resolved(*stages_[stage], key); });
        if (all)
            ready.push_back(id);
    }
    for (quint64 id : ready)
        read(id);
    updateWanted(stage);
}

void ElevationLoader::updateWanted(std::size_t stage)
{
    QList<TileKey> wanted;
    QSet<TileKey> seen;
    for (const auto& [id, piece] : pieces_) {
        if (piece.stage != stage || piece.reading)
            continue;
        for (const TileKey& key : piece.needed)
            if (!resolved(*stages_[stage], key) && !seen.contains(key)) {
                seen.insert(key);
                wanted.append(key);
            }
    }
    // Only while a wanted list changes: asking again would re-send nothing, but sorts the queue.
    if (wanted != stages_[stage]->loader->wantedTiles())
        stages_[stage]->loader->setWantedTiles(wanted);
}

void ElevationLoader::read(quint64 pieceId)
{
    Piece& piece = pieces_.at(pieceId);
    piece.reading = true;
    const Job& j = jobs_.at(piece.job);
    const Stage& stage = *stages_[piece.stage];
    QHash<TileKey, QImage> images;
    for (const TileKey& key : std::as_const(piece.needed))
        if (const auto image = stage.images.constFind(key); image != stage.images.cend())
            images.insert(key, *image);
    std::vector<geo::Position> positions;
    positions.reserve(piece.indices.size());
    for (std::size_t i : piece.indices)
        positions.push_back(*j.positions[i]);
    const int z = stage.source.maxZoom;
    const unsigned generation = generation_;
    std::function<void()> work = [this, pieceId, generation, images = std::move(images), coding = stage.coding,
                                  positions = std::move(positions), z] {
        std::vector<double> heights(positions.size(), kNoHeight);
        {
            const ImageHeights tiles(images, coding);
            for (std::size_t i = 0; i < positions.size(); ++i)
                heights[i] = geo::HeightAt(tiles, positions[i], z).value_or(kNoHeight);
        }
        // Queued whatever thread this is, and however soon the reading ended: an answer taken up
        // within read() would change the pieces under the caller's feet (checkPieces reading a
        // list of them, a piece read twice or one gone).
        QMetaObject::invokeMethod(
            this, [this, pieceId, generation, heights = std::move(heights)]() mutable {
                pieceRead(pieceId, generation, std::move(heights));
            },
            Qt::QueuedConnection);
    };
    if (runner_)
        runner_(std::move(work));
    else
        pool_.start(std::move(work));
}

void ElevationLoader::pieceRead(quint64 pieceId, unsigned generation, std::vector<double> heights)
{
    if (generation != generation_)
        return;
    const auto p = pieces_.find(pieceId);
    if (p == pieces_.end())
        return;  // its job was asked for again or dropped
    const Piece done = std::move(p->second);
    pieces_.erase(p);
    Job& job = jobs_.at(done.job);
    for (std::size_t k = 0; k < done.indices.size(); ++k)
        job.heights[done.indices[k]] = heights[k];
    --job.pieces;
    prune(done.stage);
    if (job.pieces == 0 && job.next >= job.order.size()) {
        ++job.stage;
        startStage(done.job);
    }
    fill();
    if (done.stage < stages_.size())
        updateWanted(done.stage);
}

void ElevationLoader::finish(quint64 id)
{
    const auto it = jobs_.find(id);
    if (it == jobs_.end())
        return;
    std::vector<double> heights = std::move(it->second.heights);
    waiting_.erase(it->second.serial);
    jobs_.erase(it);
    emit heightsReady(id, std::move(heights));
    if (jobs_.empty())
        emit idle();
}

void ElevationLoader::prune(std::size_t stage)
{
    // Pictures no waiting piece needs go: the loader's memory and the disk cache still have them.
    QSet<TileKey> needed;
    for (const auto& [id, piece] : pieces_)
        if (piece.stage == stage)
            for (const TileKey& key : piece.needed)
                needed.insert(key);
    Stage& s = *stages_[stage];
    for (auto it = s.images.begin(); it != s.images.end();)
        it = needed.contains(it.key()) ? std::next(it) : s.images.erase(it);
}

}  // namespace zelm::tiles
