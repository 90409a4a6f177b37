#include "tiles/elevation_loader.h"

#include <cmath>
#include <limits>

#include <QtConcurrent/QtConcurrentRun>

#include "tiles/elevation_source.h"

namespace zelm::tiles {
namespace {

constexpr double kNoHeight = std::numeric_limits<double>::quiet_NaN();

// Tiles' pictures read as heights, each decoded once when first asked for (on the pool).
class ImageHeights final : public geo::HeightTiles {
public:
    ImageHeights(QHash<TileKey, QImage> images, geo::HeightCoding coding) : images_(std::move(images)), coding_(coding)
    {
    }

    const geo::HeightTile* Find(const geo::HeightTileId& id) const override
    {
        const auto done = decoded_.find(id);
        if (done != decoded_.end())
            return done->second ? &*done->second : nullptr;
        const QImage image = images_.value(TileKey{id.z, id.x, id.y});
        std::optional<geo::HeightTile>& slot = decoded_[id];
        if (image.isNull() || image.width() != image.height())
            return nullptr;
        // Decoded exactly (TilePixels::Exact): 32-bit pixels, alpha not premultiplied.
        const QImage pixels = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                                  ? image
                                  : image.convertToFormat(QImage::Format_ARGB32);
        geo::HeightTile tile;
        tile.size = pixels.width();
        tile.heights.resize(static_cast<std::size_t>(tile.size) * static_cast<std::size_t>(tile.size));
        for (int y = 0; y < tile.size; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
            for (int x = 0; x < tile.size; ++x) {
                const QRgb c = line[x];
                // A transparent pixel has nothing coded in it, whatever its colour says.
                const double h = qAlpha(c) == 0 ? kNoHeight
                                                : geo::DecodeHeight(coding_, static_cast<std::uint8_t>(qRed(c)),
                                                                    static_cast<std::uint8_t>(qGreen(c)),
                                                                    static_cast<std::uint8_t>(qBlue(c)));
                tile.heights[static_cast<std::size_t>(y) * static_cast<std::size_t>(tile.size) +
                             static_cast<std::size_t>(x)] = static_cast<float>(h);
            }
        }
        slot = std::move(tile);
        return &*slot;
    }

private:
    QHash<TileKey, QImage> images_;
    geo::HeightCoding coding_;
    mutable std::map<geo::HeightTileId, std::optional<geo::HeightTile>> decoded_;
};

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
            checkJobs(index);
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
            checkJobs(index);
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

std::vector<int> ElevationLoader::tilesAsked() const
{
    std::vector<int> asked;
    for (const auto& stage : stages_)
        asked.push_back(int(stage->asked.size()));
    return asked;
}

void ElevationLoader::request(quint64 job, std::vector<std::optional<geo::Position>> positions)
{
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
}

void ElevationLoader::cancel(quint64 job)
{
    const auto it = jobs_.find(job);
    if (it == jobs_.end())
        return;
    const std::size_t stage = it->second.stage;
    jobs_.erase(it);
    if (stage < stages_.size()) {
        prune(stage);
        updateWanted(stage);
    }
    if (jobs_.empty())
        emit idle();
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
    for (std::size_t i = 0; i < j.positions.size(); ++i)
        if (j.positions[i] && std::isnan(j.heights[i]))
            lacking.push_back(*j.positions[i]);
    if (lacking.empty()) {
        finish(id);
        return;
    }
    j.needed = ElevationTilesFor(stage.source, lacking);
    if (budget_ >= 0 && stage.source.kind == SourceKind::TileJson) {
        int added = 0;
        for (const TileKey& key : std::as_const(j.needed))
            added += stage.asked.contains(key) ? 0 : 1;
        if (serverAsked_ + added > budget_) {
            // Not one of them: a part of the tiles would give a part of the heights, where the
            // bound is there to say how many a run takes before it takes them.
            beyondBudget_ += added;
            j.needed.clear();
            ++j.stage;
            startStage(id);
            return;
        }
        serverAsked_ += added;
    }
    for (const TileKey& key : std::as_const(j.needed))
        stage.asked.insert(key);
    checkJobs(j.stage);
}

void ElevationLoader::checkJobs(std::size_t stage)
{
    std::vector<quint64> ready;
    for (const auto& [id, j] : jobs_) {
        if (j.stage != stage || j.reading)
            continue;
        const bool all = std::all_of(j.needed.begin(), j.needed.end(),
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
    for (const auto& [id, j] : jobs_) {
        if (j.stage != stage || j.reading)
            continue;
        for (const TileKey& key : j.needed)
            if (!resolved(*stages_[stage], key) && !seen.contains(key)) {
                seen.insert(key);
                wanted.append(key);
            }
    }
    // Only while a wanted list changes: asking again would re-send nothing, but sorts the queue.
    if (wanted != stages_[stage]->loader->wantedTiles())
        stages_[stage]->loader->setWantedTiles(wanted);
}

void ElevationLoader::read(quint64 id)
{
    Job& j = jobs_.at(id);
    j.reading = true;
    const Stage& stage = *stages_[j.stage];
    QHash<TileKey, QImage> images;
    for (const TileKey& key : std::as_const(j.needed))
        if (stage.images.contains(key))
            images.insert(key, stage.images.value(key));
    std::vector<std::size_t> indices;
    std::vector<geo::Position> positions;
    for (std::size_t i = 0; i < j.positions.size(); ++i)
        if (j.positions[i] && std::isnan(j.heights[i])) {
            indices.push_back(i);
            positions.push_back(*j.positions[i]);
        }
    const int z = stage.source.maxZoom;
    const unsigned generation = generation_;
    const quint64 serial = j.serial;
    QtConcurrent::run(&pool_, [images = std::move(images), coding = stage.coding, positions = std::move(positions), z] {
        const ImageHeights tiles(images, coding);
        std::vector<double> heights(positions.size(), kNoHeight);
        for (std::size_t i = 0; i < positions.size(); ++i)
            heights[i] = geo::HeightAt(tiles, positions[i], z).value_or(kNoHeight);
        return heights;
    }).then(this, [this, id, generation, serial, indices = std::move(indices)](const std::vector<double>& heights) {
        if (generation != generation_)
            return;
        const auto it = jobs_.find(id);
        if (it == jobs_.end() || it->second.serial != serial)
            return;
        Job& job = it->second;
        for (std::size_t k = 0; k < indices.size(); ++k)
            job.heights[indices[k]] = heights[k];
        job.reading = false;
        const std::size_t done = job.stage++;
        prune(done);
        startStage(id);
    });
}

void ElevationLoader::finish(quint64 id)
{
    const auto it = jobs_.find(id);
    if (it == jobs_.end())
        return;
    std::vector<double> heights = std::move(it->second.heights);
    jobs_.erase(it);
    emit heightsReady(id, std::move(heights));
    if (jobs_.empty())
        emit idle();
}

void ElevationLoader::prune(std::size_t stage)
{
    // Pictures no waiting job needs go: the loader's memory and the disk cache still have them.
    QSet<TileKey> needed;
    for (const auto& [id, j] : jobs_)
        if (j.stage == stage)
            for (const TileKey& key : j.needed)
                needed.insert(key);
    Stage& s = *stages_[stage];
    for (auto it = s.images.begin(); it != s.images.end();)
        it = needed.contains(it.key()) ? std::next(it) : s.images.erase(it);
}

}  // namespace zelm::tiles
