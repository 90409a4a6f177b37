/*
 * Keeps every loaded track as a row in one vector, found by id through index_, which Reindex
 * rebuilds after each insertion or removal, and tells the views of each change by signals. Work on
 * positions runs on the store's own pool. Convert and EnsureLoaded stamp each job with a request
 * number kept per id, and the job posts its result back to the store's thread. There
 * ConversionLanded and LoadLanded drop any result whose number is no longer the newest. Landed ids
 * gather in landed_, and FlushLanded tells them together when the batch timer fires or converting_
 * falls to zero.
 */
#include "ui/tracks/track_store.h"

#include "catalogue/content_key.h"

#include <QColor>
#include <QFile>
#include <QStringList>
#include <QCoreApplication>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geo/track_shape.h"
#include "map/map_track_builder.h"
#include "track/failure_text.h"
#include "track/file_name.h"
#include "track/track.h"
#include "ui/tracks/track_summary.h"

namespace zelm::ui {
namespace {

// The golden angle in degrees: 360 * (1 - 1 / phi).
constexpr double kGoldenAngle = 137.50776405;

// How long converted tracks wait to be told to the views together, in milliseconds.
constexpr int kLandedBatchMs = 100;

}  // namespace

// The result, success or failure, is made on a thread's first call and kept. A thread whose shift
// failed returns null with the same message on every later call, without trying again.
const geo::DatumShift* TokyoShift(QString* error)
{
    // PROJ's objects are not shared between threads, and making one costs far more than
    // converting a track, so each thread keeps its own.
    thread_local std::optional<Result<geo::DatumShift>> shift;
    if (!shift)
        shift.emplace(geo::DatumShift::Create(geo::Datum::Tokyo));
    if (!*shift) {
        *error = QString::fromStdString(shift->Failure().message);
        return nullptr;
    }
    return &shift->Value();
}

QString RecordedTimeText(const track::RecordedTime& t)
{
    // Each field is zero-padded to its width, so year 1998, month 5, day 3 at 9:05:07 reads
    // "1998-05-03 09:05:07".
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(t.month, 2, 10, QLatin1Char('0'))
        .arg(t.day, 2, 10, QLatin1Char('0'))
        .arg(t.hour, 2, 10, QLatin1Char('0'))
        .arg(t.minute, 2, 10, QLatin1Char('0'))
        .arg(t.second, 2, 10, QLatin1Char('0'));
}

std::uint32_t TrackColourAt(std::uint64_t n)
{
    // The hue steps 137.5 degrees for each n, wrapped into [0, 360). n = 0, 1, 2, 3 give 0, 137.5,
    // 275.0 and 52.5 degrees, and the second and fourth fall in the darker band at value 0.62.
    const double hue = std::fmod(static_cast<double>(n) * kGoldenAngle, 360.0);
    // Yellows and greens look lighter at one value, so they are darkened a little.
    const double value = (hue > 40 && hue < 170) ? 0.62 : 0.82;
    const QColor colour = QColor::fromHsvF(static_cast<float>(hue / 360.0), 0.85f, static_cast<float>(value));
    // QRgb carries alpha in its top byte; the mask keeps only the 0xRRGGBB that TrackRow::colour
    // holds.
    return colour.rgb() & 0xFFFFFFu;
}

QString ProblemText(const track::Track& track, std::uint32_t leftOut, std::uint32_t noFix)
{
    // A file not read as a track is described by its failure alone; the counts below apply only to
    // tracks.
    if (!track.Listed())
        return QString::fromStdString(track::DetailedFailureText(track));
    QStringList parts;
    if (track.Truncated())
        parts << QStringLiteral("途中で終わっています: %1 点が欠けています").arg(track.MissingRecords());
    if (noFix > 0)
        parts << QStringLiteral("測位のない点 (0, 0) %1 点を除きました").arg(noFix);
    // What is left out beyond no-fix and missing records, clamped at zero so the unsigned sum
    // cannot wrap. leftOut 10, noFix 3, missing 4 gives 3. leftOut 5 with the same others gives 5
    // - min(5, 7) = 0.
    const std::uint32_t other = leftOut - std::min(leftOut, noFix + track.MissingRecords());
    if (other > 0)
        parts << QStringLiteral("地球上にない点 %1 点を除きました").arg(other);
    // Every claimed point was left out, so nothing can be drawn.
    if (track.Listed() && leftOut >= track.PointCount() && track.PointCount() > 0)
        parts << QStringLiteral("有効な位置がありません");
    return parts.join(QStringLiteral("、"));
}

TrackGeometry MakeTrackGeometry(const track::Track& track, geo::Datum datum, bool measure)
{
    TrackGeometry geometry;
    geometry.datum = datum;
    // An unread track gets a geometry with only its datum set: no map, no places, no lengths.
    if (!track.Listed())
        return geometry;
    const geo::DatumShift* shift = nullptr;
    if (datum == geo::Datum::Tokyo) {
        shift = TokyoShift(&geometry.error);
        if (shift == nullptr) {
            // Shown as recorded rather than not at all; the error says why.
            geometry.datum = geo::Datum::Wgs84;
        }
    }
    geo::TrackShape shape(shift, measure);
    map::MapTrackBuilder builder(track.name);
    // The records the file actually held, which for a truncated track are fewer than PointCount.
    const auto held = static_cast<std::uint32_t>(track.records.size());
    // Shared pointers let rows, the map and searches hold the same vectors without copying them
    // when the geometry is moved into a row.
    auto places = std::make_shared<std::vector<geo::Position>>();
    places->reserve(held);
    auto along = std::make_shared<std::vector<double>>();
    // Nothing is reserved when not measuring, since nothing is pushed.
    along->reserve(measure ? held : 0);
    double total = 0;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    for (std::uint32_t i = 0; i < held; ++i) {
        const geo::PlacedPoint placed = shape.Place(track.records[i], track.Kind(i));
        // A NaN entry keeps places aligned with records, so places[i] is always record i's
        // position.
        places->push_back(placed.isPlace ? placed.position : geo::Position{kNaN, kNaN});
        total += placed.metres;
        if (measure)
            along->push_back(total);
        builder.Add(placed);
    }
    // Passes the count of claimed records the file did not hold.
    shape.SkipMissing(track.PointCount() - held);
    // Measured here or not at all: the map never measures on the GUI thread a track the store
    // gave it.
    auto mapTrack = std::make_shared<map::MapTrack>(builder.Finish(shape.Stats()));
    mapTrack->measure = false;
    geometry.map = std::move(mapTrack);
    geometry.places = std::move(places);
    // Left null unless the shape reports the length measured, so DistancesAlong(id) then returns
    // its empty vector.
    if (shape.Stats().measured)
        geometry.along = std::move(along);
    return geometry;
}

std::vector<double> DistancesAlong(const std::vector<geo::Position>& places)
{
    // Each step is measured only between consecutive positions within one segment. Positions A, B,
    // C with steps of 100 m and 50 m give [0, 100, 150]. A, NaN, B gives [0, 0, 0], because the
    // gap cuts the line between A and B.
    std::vector<double> along(places.size(), 0.0);
    double total = 0;
    std::optional<geo::Position> previous;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (!std::isfinite(places[i].latitude)) {
            previous.reset();  // a gap: the next position starts a segment
            along[i] = total;
            continue;
        }
        const geo::Position p = places[i];
        if (previous) {
            const std::optional<double> step = geo::GeodesicLength({{*previous, p}});
            if (!step)
                return {};
            total += *step;
        }
        previous = p;
        along[i] = total;
    }
    return along;
}

std::optional<FileKey> FileKeyOf(const std::string& path)
{
    // stat follows symlinks, so a link and its target give the same key. An empty path or a failed
    // stat gives none.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

TrackRow MakeTrackRow(std::shared_ptr<const track::Track> track, TrackGeometry geometry)
{
    TrackRow row;
    row.file = QString::fromStdString(track::PrintableFileName(track->path));
    std::uint32_t leftOut = 0, noFix = 0;
    // A track not read as a track has no map, so its counts stay zero.
    if (geometry.map) {
        leftOut = geometry.map->stats.leftOut;
        noFix = geometry.map->stats.noFix;
    }
    row.problem = ProblemText(*track, leftOut, noFix);
    if (track->Listed()) {
        row.name = QString::fromStdString(track->name);
        row.time = track->time;
        row.points = track->PointCount();
        row.leftOut = leftOut;
        row.noFix = noFix;
        if (geometry.map && geometry.map->stats.measured)
            row.lengthKm = geometry.map->stats.lengthMetres / 1000;
        row.onMap = true;
    } else {
        // Named as a track without a data name would be, so that it sorts and reads among them.
        row.name = QString::fromStdString(track::TrackName({}, track->path));
    }
    row.datum = geometry.datum;
    row.geometry = std::move(geometry);
    row.disk = track->identity;
    // With no identity (a pipe, or a piece with no file yet) fileKey stays none until SetFileKey
    // or MarkWritten sets it.
    if (track->identity)
        row.fileKey = FileKey{track->identity->device, track->identity->inode};
    row.track = std::move(track);
    return row;
}

TrackStore::TrackStore(QObject* parent) : QObject(parent)
{
    // One core stays with the GUI thread and Qt's painter.
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    pool_.setObjectName(QStringLiteral("zelm-tracks"));
    // Single-shot, so a batch is told at most 100 ms after the first landing that started the
    // timer.
    flush_.setSingleShot(true);
    flush_.setInterval(kLandedBatchMs);
    connect(&flush_, &QTimer::timeout, this, &TrackStore::FlushLanded);
}

TrackStore::~TrackStore()
{
    // Conversions under way finish into nothing: their results are posted to a store that is gone.
    pool_.clear();
    pool_.waitForDone();
}

std::vector<std::uint64_t> TrackStore::Add(std::vector<TrackRow> rows)
{
    std::vector<std::uint64_t> ids;
    if (rows.empty())
        return ids;
    ids.reserve(rows.size());
    const int first = static_cast<int>(rows_.size());
    // The last index is inclusive: appending 3 rows to 5 announces 5 to 7.
    emit AboutToAppend(first, first + static_cast<int>(rows.size()) - 1);
    rows_.reserve(rows_.size() + rows.size());
    for (TrackRow& row : rows) {
        row.id = nextId_++;
        // Ids start at 1, so the first track ever added takes colour n = 0.
        row.colour = TrackColourAt(row.id - 1);
        index_[row.id] = rows_.size();
        // A later row from the same listing replaces the earlier one in listings_.
        if (row.listing >= 0)
            listings_[row.listing] = row.id;
        ids.push_back(row.id);
        rows_.push_back(std::move(row));
    }
    emit Appended(ids);
    return ids;
}

void TrackStore::Reindex(std::size_t from)
{
    for (std::size_t i = from; i < rows_.size(); ++i)
        index_[rows_[i].id] = i;
}

TrackStore::Removed TrackStore::Remove(const std::vector<std::uint64_t>& ids)
{
    Removed removed;
    std::vector<std::size_t> indices;
    for (const std::uint64_t id : ids) {
        // Unknown ids are ignored. The sort and unique below also collapse duplicates.
        if (const auto it = index_.find(id); it != index_.end())
            indices.push_back(it->second);
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    if (indices.empty())
        return removed;
    std::vector<std::uint64_t> gone;
    // Many rows at once go in one reset: row by row, a list of thousands would be told thousands
    // of times.
    const bool reset = indices.size() > 64;
    if (reset)
        emit AboutToReset();
    // Highest index first, so each erase leaves the lower indices still to be removed unchanged.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        const std::size_t i = *it;
        if (!reset)
            emit AboutToRemove(static_cast<int>(i), static_cast<int>(i));
        TrackRow row = std::move(rows_[i]);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        index_.erase(row.id);
        // Dropping the pending request makes a conversion still running for this row land as
        // stale.
        requests_.erase(row.id);
        if (row.listing >= 0)
            listings_.erase(row.listing);
        gone.push_back(row.id);
        removed.rows.emplace_back(i, std::move(row));
        if (!reset) {
            // Each single removal reindexes the rows after it at once, so index_ stays right
            // between signals.
            Reindex(i);
            emit RowsRemoved({gone.back()});
        }
    }
    // Back to ascending order, which Restore relies on. Rows taken from 2 and 5 go back at 2
    // first, and then at 5 lands where it was.
    std::reverse(removed.rows.begin(), removed.rows.end());
    if (reset) {
        Reindex(0);
        emit Reset();
        emit RowsRemoved(gone);
    }
    return removed;
}

void TrackStore::Restore(Removed removed)
{
    if (removed.rows.empty())
        return;
    emit AboutToReset();
    std::vector<std::uint64_t> ids;
    for (auto& [at, row] : removed.rows) {  // by index, so each lands where it was
        // Clamped in case the store has shrunk since, so an index past the end appends.
        const std::size_t i = std::min(at, rows_.size());
        if (row.listing >= 0)
            listings_[row.listing] = row.id;
        ids.push_back(row.id);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), std::move(row));
    }
    // Rebuilds index_ for every row, the restored ones included, since they keep their old ids and
    // colours.
    Reindex(0);
    emit Reset();
    emit Appended(ids);
}

std::vector<std::uint64_t> TrackStore::Insert(std::size_t at, std::vector<TrackRow> rows)
{
    std::vector<std::uint64_t> ids;
    if (rows.empty())
        return ids;
    // An index past the end appends.
    at = std::min(at, rows_.size());
    emit AboutToReset();
    for (TrackRow& row : rows) {
        // Id 0 marks a new row, which gets a fresh id and colour. Any other id, such as one given
        // back by an undo, is kept.
        if (row.id == 0) {
            row.id = nextId_++;
            row.colour = TrackColourAt(row.id - 1);
        }
        if (row.listing >= 0)
            listings_[row.listing] = row.id;
        ids.push_back(row.id);
    }
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
    Reindex(0);
    emit Reset();
    emit Appended(ids);
    return ids;
}

void TrackStore::SetTrack(std::uint64_t id, std::shared_ptr<const track::Track> track, int edits)
{
    const auto it = index_.find(id);
    // Unknown ids and null tracks are ignored.
    if (it == index_.end() || !track)
        return;
    TrackRow& row = rows_[it->second];
    // An edit is made from a whole track: one made from a summary's stub would put a track
    // without its records in the row (and in its file when saved).
    if (row.Summary())
        return;
    row.track = std::move(track);
    // +1 for an edit and -1 for its undo, so undoing back to the saved state returns to 0.
    row.unsaved += edits;
    row.points = row.track->PointCount();
    row.name = QString::fromStdString(row.track->name);
    row.time = row.track->time;
    // The old positions no longer match the records: nothing may search them until the new ones
    // land. The map keeps drawing the old line meanwhile.
    row.geometry.places.reset();
    row.geometry.along.reset();
    // Converts again for the datum the row already has, so the new records get positions.
    Convert(row, row.datum);
    emit TracksEdited({id});
}

void TrackStore::MarkSaved(std::uint64_t id, std::shared_ptr<const track::Track> saved)
{
    const auto it = index_.find(id);
    if (it == index_.end())
        return;
    TrackRow& row = rows_[it->second];
    row.unsaved = 0;
    // Without a saved track only the edit count is cleared; the path shown stays as it was.
    if (saved) {
        row.file = QString::fromStdString(track::PrintableFileName(saved->path));
        row.track = std::move(saved);
    }
    emit TracksEdited({id});
}

const TrackRow* TrackStore::Find(std::uint64_t id) const
{
    const auto it = index_.find(id);
    // The pointer points into rows_, so any Add, Insert, Remove or Restore may invalidate it.
    return it == index_.end() ? nullptr : &rows_[it->second];
}

std::optional<std::size_t> TrackStore::IndexOf(std::uint64_t id) const
{
    const auto it = index_.find(id);
    if (it == index_.end())
        return std::nullopt;
    return it->second;
}

const TrackRow* TrackStore::FindListing(int listing) const
{
    const auto it = listings_.find(listing);
    return it == listings_.end() ? nullptr : Find(it->second);
}

void TrackStore::SetShown(std::uint64_t id, bool shown)
{
    const auto it = index_.find(id);
    if (it == index_.end() || rows_[it->second].shown == shown)
        return;
    rows_[it->second].shown = shown;
    emit LookChanged({id});
}

void TrackStore::SetSearchedOut(const std::vector<std::uint64_t>& out)
{
    std::vector<std::uint64_t> sorted = out;
    // Sorted once so that each row's test is a binary search. Rows whose ids are absent become
    // searchedOut false.
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint64_t> changed;
    for (TrackRow& row : rows_) {
        const bool now = std::binary_search(sorted.begin(), sorted.end(), row.id);
        // Only rows that change are told.
        if (row.searchedOut != now) {
            row.searchedOut = now;
            changed.push_back(row.id);
        }
    }
    if (!changed.empty())
        emit LookChanged(changed);
}

void TrackStore::SetPicked(const std::vector<std::uint64_t>& picked)
{
    std::vector<std::uint64_t> sorted = picked;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint64_t> changed, summaries;
    for (TrackRow& row : rows_) {
        const bool now = std::binary_search(sorted.begin(), sorted.end(), row.id);
        if (row.picked != now) {
            row.picked = now;
            changed.push_back(row.id);
            // Only summaries newly picked are read; those picked already are skipped here, and
            // EnsureLoaded skips reads already under way.
            if (now && row.Summary())
                summaries.push_back(row.id);
        }
    }
    if (!changed.empty())
        emit LookChanged(changed);
    // A track picked is looked at point by point (hover, the ruler, the profile, edits): read whole.
    EnsureLoaded(summaries);
}

void TrackStore::SetLength(std::uint64_t id, double km)
{
    const auto it = index_.find(id);
    if (it == index_.end())
        return;
    rows_[it->second].lengthKm = km;
    // Emitted even when the length is unchanged.
    emit LengthChanged(id);
}

void TrackStore::SetDatum(const std::vector<std::uint64_t>& ids, geo::Datum datum)
{
    std::vector<std::uint64_t> changed;
    for (const std::uint64_t id : ids) {
        const auto it = index_.find(id);
        if (it == index_.end())
            continue;
        TrackRow& row = rows_[it->second];
        // A row already in this datum is neither converted nor told.
        if (row.datum == datum)
            continue;
        changed.push_back(id);
        Convert(row, datum);
    }
    if (!changed.empty())
        emit DatumChanged(changed);
}

void TrackStore::Recompute(std::uint64_t id, geo::Datum datum)
{
    const auto it = index_.find(id);
    if (it == index_.end())
        return;
    TrackRow& row = rows_[it->second];
    // Converts even when the datum is unchanged, but tells DatumChanged only when it differs.
    const bool changed = row.datum != datum;
    Convert(row, datum);
    if (changed)
        emit DatumChanged({id});
}

void TrackStore::Convert(TrackRow& row, geo::Datum datum)
{
    // The datum is set at once, even for a row not on the map, which gets no job.
    row.datum = datum;
    if (!row.onMap)
        return;
    const std::uint64_t id = row.id;
    const std::uint64_t request = nextRequest_++;
    // Overwriting the request makes any earlier job for this row land as stale. converting_ still
    // counts that job until it lands.
    requests_[id] = request;
    ++converting_;
    // The track is shared, never copied: the worker reads what the store keeps. A summary row
    // has no records to convert: its simplified line is.
    pool_.start([this, id, request, datum, track = row.track, summary = row.summary] {
        TrackGeometry geometry = summary ? MakeSummaryGeometry(*summary, datum) : MakeTrackGeometry(*track, datum, true);
        QMetaObject::invokeMethod(
            this, [this, id, request, g = std::move(geometry)]() mutable { ConversionLanded(id, request, std::move(g)); },
            Qt::QueuedConnection);
    });
}

void TrackStore::EnsureLoaded(const std::vector<std::uint64_t>& ids)
{
    for (const std::uint64_t id : ids) {
        const auto it = index_.find(id);
        // loads_ stops a second read of a file already being read.
        if (it == index_.end() || loads_.count(id) != 0)
            continue;
        const TrackRow& row = rows_[it->second];
        if (!row.Summary())
            continue;
        const std::uint64_t request = nextRequest_++;
        loads_[id] = request;
        ++converting_;
        pool_.start([this, id, request, datum = row.datum, path = row.track->path] {
            auto track = std::make_shared<const track::Track>(track::ReadTrack(path));
            // The content key is worked out only for a file read as a track, and is empty
            // otherwise.
            std::string key = track->Listed() ? catalogue::ContentKeyOfFile(path) : std::string();
            TrackGeometry geometry = MakeTrackGeometry(*track, datum, true);
            QMetaObject::invokeMethod(
                this,
                [this, id, request, datum, t = std::move(track), g = std::move(geometry), k = std::move(key)]() mutable {
                    LoadLanded(id, request, datum, std::move(t), std::move(g), std::move(k));
                },
                Qt::QueuedConnection);
        });
    }
}

void TrackStore::LoadLanded(std::uint64_t id, std::uint64_t request, geo::Datum datum,
                            std::shared_ptr<const track::Track> track, TrackGeometry geometry, std::string key)
{
    --converting_;
    const auto wanted = loads_.find(id);
    const auto it = index_.find(id);
    // Only the newest read for the id counts. A row removed, or no longer a summary, is left
    // alone.
    if (wanted != loads_.end() && wanted->second == request) {
        loads_.erase(wanted);
        if (it != index_.end() && rows_[it->second].Summary()) {
            TrackRow& row = rows_[it->second];
            // The row as the file makes it now (it may have changed since the catalogue read it),
            // keeping what the user set on it.
            TrackRow whole = MakeTrackRow(std::move(track), std::move(geometry));
            // The new row keeps the old id, look, colour and listing. unsaved starts at 0, so the
            // read counts as no edit.
            whole.id = row.id;
            whole.shown = row.shown;
            whole.picked = row.picked;
            whole.searchedOut = row.searchedOut;
            whole.colour = row.colour;
            whole.listing = row.listing;
            // An empty key (the file not read as a track) keeps the catalogue's key.
            whole.contentKey = key.empty() ? row.contentKey : std::move(key);
            if (!whole.fileKey)
                whole.fileKey = row.fileKey;
            const geo::Datum wantedDatum = row.datum;
            row = std::move(whole);
            // A conversion of the summary still under way must not land on the whole track.
            requests_.erase(id);
            emit TracksLoaded({id});
            // A read started in WGS84 while the user then set Tokyo is converted again. Otherwise
            // the geometry read is already right and waits for GeometryChanged.
            if (wantedDatum != datum)
                Convert(row, wantedDatum);  // the datum was changed while the file was read
            else
                landed_.push_back(id);
        }
    }
    // This runs for stale results too, so the last job to land still flushes and ConversionsDone
    // still fires.
    if (!flush_.isActive())
        flush_.start();
    if (converting_ == 0)
        FlushLanded();
}

void TrackStore::MarkWritten(std::uint64_t id, const track::FileIdentity& disk, const QString& original)
{
    const auto it = index_.find(id);
    if (it == index_.end())
        return;
    rows_[it->second].disk = disk;
    // A save may write a new file with another inode, so the key follows it.
    rows_[it->second].fileKey = FileKey{disk.device, disk.inode};
    // An empty original keeps the one recorded by an earlier save.
    if (!original.isEmpty())
        rows_[it->second].original = original;
}

void TrackStore::SetContentKey(std::uint64_t id, std::string key)
{
    const auto it = index_.find(id);
    if (it != index_.end())
        rows_[it->second].contentKey = std::move(key);
}

void TrackStore::SetFileKey(std::uint64_t id, std::optional<FileKey> key)
{
    const auto it = index_.find(id);
    if (it != index_.end())
        rows_[it->second].fileKey = key;
}

const TrackRow* TrackStore::FindFile(const FileKey& key) const
{
    // A linear scan that returns the first match.
    for (const TrackRow& row : rows_) {
        if (row.fileKey == key)
            return &row;
    }
    return nullptr;
}

void TrackStore::NameListing(int listing, std::uint64_t id)
{
    // A negative listing or an unknown id is ignored. Otherwise the listing is repointed at this
    // row.
    if (listing >= 0 && index_.count(id) != 0)
        listings_[listing] = id;
}

const std::vector<double>& TrackStore::DistancesAlong(std::uint64_t id) const
{
    // A shared empty vector, so callers always get a reference. A real one lasts only until the
    // row's geometry is replaced or the row moves.
    static const std::vector<double> kNone;
    const TrackRow* row = Find(id);
    if (row == nullptr || !row->geometry.along)
        return kNone;
    return *row->geometry.along;
}

void TrackStore::ConversionLanded(std::uint64_t id, std::uint64_t request, TrackGeometry geometry)
{
    // Counted down for stale results as well, to match the count-up in Convert or EnsureLoaded.
    --converting_;
    const auto wanted = requests_.find(id);
    const auto it = index_.find(id);
    // A newer request, or a row removed meanwhile: this result is stale.
    if (wanted != requests_.end() && wanted->second == request && it != index_.end()) {
        requests_.erase(wanted);
        TrackRow& row = rows_[it->second];
        // Only the first failure of a batch is kept; FlushLanded tells it and clears it.
        if (!geometry.error.isEmpty() && failure_.isEmpty())
            failure_ = geometry.error;
        // Cleared first so that an unmeasured geometry leaves no old length behind.
        row.lengthKm.reset();
        if (geometry.map && geometry.map->stats.measured)
            row.lengthKm = geometry.map->stats.lengthMetres / 1000;
        if (geometry.map) {
            // An edit changes what is left out, too.
            row.leftOut = geometry.map->stats.leftOut;
            row.noFix = geometry.map->stats.noFix;
            row.problem = ProblemText(*row.track, row.leftOut, row.noFix);
        }
        row.geometry = std::move(geometry);
        // Follows what was actually worked out. A Tokyo request that fell back to WGS84 when PROJ
        // failed leaves WGS84 in the row.
        row.datum = row.geometry.datum;
            landed_.push_back(id);
    }
    // Landed rows are told in batches: thousands converted at once would otherwise make the map
    // work its bounds out again thousands of times.
    if (!flush_.isActive())
        flush_.start();
    if (converting_ == 0)
        FlushLanded();
}

void TrackStore::FlushLanded()
{
    flush_.stop();
    if (!landed_.empty()) {
        std::vector<std::uint64_t> ids;
        // The swap empties landed_ before the signal, so landings its slots cause start a new
        // batch.
        ids.swap(landed_);
        emit GeometryChanged(ids);
    }
    if (!failure_.isEmpty()) {
        emit ConversionFailed(failure_);
        failure_.clear();
    }
    // Also fires from the timer, whenever nothing is running by then.
    if (converting_ == 0)
        emit ConversionsDone();
}

void TrackStore::WaitForConversions()
{
    pool_.waitForDone();
    // Delivers the queued landing calls to this object, so their results are applied before the
    // flush.
    QCoreApplication::sendPostedEvents(this);
    FlushLanded();
}

}  // namespace zelm::ui
