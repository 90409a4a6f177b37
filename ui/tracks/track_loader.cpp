#include "ui/tracks/track_loader.h"

#include "catalogue/content_key.h"
#include "catalogue/track_files.h"

#include <QElapsedTimer>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <utility>

#include "track/file_name.h"
#include "track/track_reader.h"
#include "catalogue/datum_memory.h"
#include "ui/tracks/track_summary.h"

namespace zelm::ui {
namespace {

// How long files read wait to be taken into the store together, in milliseconds: one drawing of
// the map per batch rather than per file.
constexpr int kBatchMs = 250;

// The most time one batch may hold the GUI thread, in milliseconds; what is left waits for the
// next turn of the event loop.
constexpr qint64 kBatchBudgetMs = 30;
// The map takes a batch's points on this thread (copied and projected), so a batch holds at most
// this many: 400,000 held the thread about 100 ms.
constexpr std::uint64_t kBatchPoints = 100000;
constexpr std::size_t kBatchRows = 1000;

}  // namespace

std::vector<std::string> DroppedPaths(const QMimeData* data)
{
    std::vector<std::string> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || (!url.host().isEmpty() && url.host() != QLatin1String("localhost")))
            continue;
        // Taken from the encoded form: a percent-encoded byte that is not UTF-8 (an old
        // Shift-JIS name) stays that byte, where the decoded QString would lose it.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!path.isEmpty())
            files.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
    }
    return files;
}

TrackRow ReadTrackRow(const std::string& path, geo::Datum datum, const catalogue::DatumMemory* memory)
{
    auto track = std::make_shared<track::Track>(track::ReadTrack(path));
    std::string key;
    if (track->Listed()) {
        key = catalogue::ContentKeyOfFile(path);
        if (memory != nullptr)
            datum = memory->DatumFor(key, datum);
    }
    TrackGeometry geometry = MakeTrackGeometry(*track, datum, true);
    TrackRow row = MakeTrackRow(std::move(track), std::move(geometry));
    row.contentKey = std::move(key);
    if (!row.fileKey)
        row.fileKey = FileKeyOf(path);  // a file that is not a track is still one row
    return row;
}

TrackLoader::TrackLoader(TrackStore* store, std::shared_ptr<const catalogue::DatumMemory> memory, QObject* parent)
    : QObject(parent), store_(store), memory_(std::move(memory))
{
    connect(&scan_, &QFutureWatcher<Plan>::finished, this, [this] {
        if (cancelled_ || scan_.isCanceled()) {
            emit Finished(static_cast<int>(early_.size()), true, 0);
            StartNext();
            return;
        }
        Plan plan = scan_.result();
        if (plan.earlyStale) {
            // Rows told early that name catalogue rows gone since: the plan reads them again.
            earlyWaiting_.clear();
            if (!early_.empty())
                store_->Remove(early_);
            early_.clear();
        }
        catalogue::FoundTrackFiles& found = plan.found;
        catalogueReport_ = plan.report;
        catalogueNotes_ = std::move(plan.catalogueNotes);
        catalogueUnused_ = plan.catalogueUnused;
        skippedNow_ = static_cast<int>(found.skipped.size());
        for (const std::string& s : found.skipped)
            skipped_ << QString::fromStdString(track::PrintableFileName(s));
        total_ = static_cast<int>(found.files.size() + early_.size());
        taken_ = 0;
        ready_.clear();
        emit Progress(static_cast<int>(early_.size()), total_);
        const geo::Datum datum = datum_;
        std::shared_ptr<const catalogue::DatumMemory> remembered = memory_;
        already_.insert(already_.end(), plan.already.begin(), plan.already.end());
        repeated_ = std::move(plan.repeated);
        named_ = std::move(plan.named);
        struct Item {
            std::string path;
            std::shared_ptr<const catalogue::CatalogueTrack> summary;
            std::optional<FileKey> key;
        };
        std::vector<Item> items;
        items.reserve(found.files.size());
        for (std::size_t i = 0; i < found.files.size(); ++i)
            items.push_back({std::move(found.files[i]), i < plan.summaries.size() ? plan.summaries[i] : nullptr,
                             i < plan.keys.size() ? plan.keys[i] : std::nullopt});
        reads_.setFuture(QtConcurrent::mapped(store_->Pool(), std::move(items), [datum, remembered](const Item& item) {
            if (!item.summary)
                return ReadTrackRow(item.path, datum, remembered.get());
            const geo::Datum chosen = remembered ? remembered->Find(item.summary->contentKey).value_or(datum) : datum;
            TrackRow row = MakeSummaryRow(item.summary, chosen);
            row.fileKey = item.key;
            return row;
        }));
    });
    flush_.setSingleShot(true);
    flush_.setInterval(kBatchMs);
    connect(&flush_, &QTimer::timeout, this, [this] { Take(false); });
    connect(&reads_, &QFutureWatcher<TrackRow>::resultReadyAt, this, [this](int index) {
        // Progress is told with each batch, not with each file: a progress bar repaints itself
        // at once whenever its value changes.
        ready_.emplace(index, true);
        if (!flush_.isActive())
            flush_.start();
    });
    connect(&reads_, &QFutureWatcher<TrackRow>::finished, this, [this] {
        flush_.stop();
        Take(true);
    });
}

TrackLoader::~TrackLoader()
{
    // Reads still running finish into nothing: their results are dropped with the watcher. The
    // catalogue's update stops at the next file.
    cancelled_ = true;
    stop_->store(true);
    waiting_.clear();
    scan_.cancel();
    reads_.cancel();
    scan_.waitForFinished();
    reads_.waitForFinished();
}

void TrackLoader::Open(std::vector<std::string> paths)
{
    if (paths.empty())
        return;
    waiting_.push_back(std::move(paths));
    if (!busy_)
        StartNext();
}

void TrackLoader::Cancel()
{
    cancelled_ = true;
    earlyWaiting_.clear();
    stop_->store(true);
    waiting_.clear();
    scan_.cancel();
    reads_.cancel();
}

void TrackLoader::StartNext()
{
    if (waiting_.empty()) {
        cancelled_ = false;
        busy_ = false;
        emit Idle();
        return;
    }
    std::vector<std::string> paths = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    busy_ = true;
    cancelled_ = false;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    emit Progress(0, 0);
    // Bringing the catalogue up to date reads every new file: the first opening of a large folder
    // says how far it has got, a few times a second.
    // 中止 stops it between two files: what was read stays in the catalogue for the next time.
    QPointer<TrackLoader> self(this);
    auto progress = [self, stop = stop_, last = std::chrono::steady_clock::time_point()](std::size_t done,
                                                                                         std::size_t total) mutable {
        if (stop->load())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(kBatchMs))
            return true;
        last = now;
        QMetaObject::invokeMethod(
            self.data(),
            [self, done, total] {
                if (self && self->busy_ && !self->cancelled_)
                    emit self->Progress(static_cast<int>(done), static_cast<int>(total));
            },
            Qt::QueuedConnection);
        return true;
    };
    // The first reading of a folder goes into the catalogue before its rows are made from it: the
    // rows of each batch written are handed over as it is written, so that they appear in
    // batches rather than all at the end.
    early_.clear();
    const geo::Datum datum = datum_;
    EarlyRows early = [self, load = stop_, datum, remembered = memory_](std::vector<EarlyFile> files) {
        // Each row after its datum, as the rows made once the files are all found.
        std::vector<TrackRow> rows;
        rows.reserve(files.size());
        for (EarlyFile& f : files) {
            const geo::Datum chosen = remembered ? remembered->Find(f.summary->contentKey).value_or(datum) : datum;
            TrackRow& row = rows.emplace_back(MakeSummaryRow(std::move(f.summary), chosen));
            row.fileKey = f.key;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, load, rows = std::move(rows)]() mutable {
                if (self)
                    self->TakeEarly(load, std::move(rows));
            },
            Qt::QueuedConnection);
    };
    scan_.setFuture(QtConcurrent::run(store_->Pool(), [paths = std::move(paths), catalogue = cataloguePath_,
                                                       progress = std::move(progress), stop = stop_,
                                                       rows = RowsByFile(), early = std::move(early)] {
        Plan plan = MakePlan(paths, catalogue, progress, *stop, early);
        LeaveOutListed(plan, paths, rows);
        return plan;
    }));
}

TrackLoader::Plan TrackLoader::MakePlan(const std::vector<std::string>& paths, const std::string& cataloguePath,
                                        const catalogue::Catalogue::UpdateProgress& progress,
                                        const std::atomic<bool>& stop, const EarlyRows& early)
{
    namespace fs = std::filesystem;
    Plan plan;
    const auto isFolder = [](const std::string& path) {
        std::error_code error;
        return fs::is_directory(fs::path(path), error);
    };
    if (cataloguePath.empty() || std::none_of(paths.begin(), paths.end(), isFolder)) {
        plan.found = catalogue::TrackFilesUnder(paths);
        return plan;
    }
    catalogue::Catalogue archive = catalogue::Catalogue::Open(cataloguePath);
    for (const std::string& note : archive.Notes())
        plan.catalogueNotes.push_back(note);
    if (archive.InMemory()) {
        // A catalogue kept for this run only would cost a second reading of every file.
        plan.found = catalogue::TrackFilesUnder(paths);
        plan.catalogueUnused = true;
        return plan;
    }
    const auto take = [&plan](std::string path, std::shared_ptr<const catalogue::CatalogueTrack> summary) {
        plan.found.files.push_back(std::move(path));
        plan.summaries.push_back(std::move(summary));
    };
    // Whether every file of the plan so far was handed over early: the rows keep the order the
    // files were found in, so a file to be read whole ends the early rows of this load.
    bool earlyOpen = static_cast<bool>(early);
    std::unordered_set<FileKey, FileKeyHash> handedKeys;
    for (const std::string& given : paths) {
        if (!isFolder(given)) {
            take(given, nullptr);
            earlyOpen = false;
            continue;
        }
        // Folder by folder, so that the files come in the order the plain walk gives them.
        const catalogue::InputFiles inputs = catalogue::ListInputs({given});
        std::vector<std::string> skipped;
        std::size_t placed = 0;  // the inputs of this folder put into the plan
        // Puts inputs up to `end` into the plan, from the entries Update() gives.
        const auto place = [&](const std::vector<catalogue::CatalogueEntry>& entries, std::size_t end) {
            std::vector<EarlyFile> handed;
            for (; placed < end && placed < entries.size(); ++placed) {
                const catalogue::FileEntry& file = inputs.files[placed];
                const catalogue::CatalogueEntry& entry = entries[placed];
                // A file the catalogue holds for this run only (it could not be written) is read
                // whole: a later search asks the catalogue's file, which lacks it.
                if (entry.isTrack && entry.id > 0) {
                    if (Result<catalogue::CatalogueTrack> row = archive.Track(entry.id)) {
                        auto summary = std::make_shared<catalogue::CatalogueTrack>(std::move(row.Value()));
                        summary->path = file.path;  // as found, as a file read whole would name it
                        take(file.path, summary);
                        if (earlyOpen) {
                            // A file found twice (through a link) is left to the plan, which
                            // lists it once.
                            std::optional<FileKey> key = FileKeyOf(file.path);
                            if (key && !handedKeys.insert(*key).second)
                                earlyOpen = false;
                            else
                                handed.push_back({std::move(summary), key});
                            if (earlyOpen)
                                plan.delivered = plan.found.files.size();
                        }
                        continue;
                    }
                }
                // Not a track to the catalogue: a track file that fails is read to say why; a file
                // without the signature is passed over, and counted when its name says track file.
                if (catalogue::HasTrackSignature(file.path)) {
                    take(file.path, nullptr);
                    earlyOpen = false;
                } else if (catalogue::NamedAsTrack(file.path)) {
                    skipped.push_back(file.path);
                }
            }
            if (!handed.empty())
                early(std::move(handed));
        };
        const std::size_t before = plan.found.files.size();
        const int generation = archive.Generation();
        catalogue::UpdateReport report;
        Result<std::vector<catalogue::CatalogueEntry>> entries = archive.Update(
            inputs, &report, progress, [&](const std::vector<catalogue::CatalogueEntry>& so, std::size_t settled) {
                if (earlyOpen && !stop.load())
                    place(so, settled);
            });
        if (stop.load())
            return plan;  // given up: thrown away
        const bool good = entries && entries->size() == inputs.files.size() && archive.Generation() == generation;
        if (!good && plan.delivered > 0) {
            // What was handed over names rows of a catalogue that failed or was made anew since.
            plan.earlyStale = true;
            plan.delivered = 0;
        }
        if (!good) {
            // This folder's files as a plain walk finds them, read whole.
            plan.found.files.resize(before);
            plan.summaries.resize(before);
            earlyOpen = false;
        }
        if (!entries || entries->size() != inputs.files.size()) {
            plan.catalogueUnused = true;
            if (!entries)
                plan.catalogueNotes.push_back(entries.Failure().message);
            const catalogue::FoundTrackFiles plain = catalogue::TrackFilesUnder({given});
            for (const std::string& file : plain.files)
                take(file, nullptr);
            plan.found.skipped.insert(plan.found.skipped.end(), plain.skipped.begin(), plain.skipped.end());
            continue;
        }
        if (!good) {
            // Made anew during the update: its entries are this generation's, placed afresh.
            placed = 0;
            skipped.clear();
        }
        plan.report.unchanged += report.unchanged;
        plan.report.read += report.read;
        plan.report.opened += report.opened;
        plan.report.removed += report.removed;
        plan.report.failed += report.failed;
        // The rest go the usual way, read in batches the window takes a little at a time.
        earlyOpen = false;
        place(*entries, inputs.files.size());
        plan.found.skipped.insert(plan.found.skipped.end(), skipped.begin(), skipped.end());
    }
    return plan;
}

TrackLoader::FileRows TrackLoader::RowsByFile() const
{
    FileRows rows;
    rows.reserve(store_->Count());
    for (const TrackRow& row : store_->Rows()) {
        if (row.fileKey)
            rows.emplace(*row.fileKey, row.id);
    }
    return rows;
}

void TrackLoader::LeaveOutListed(Plan& plan, const std::vector<std::string>& paths, const FileRows& rows)
{
    namespace fs = std::filesystem;
    for (const std::string& path : paths) {
        std::error_code error;
        if (fs::is_directory(fs::path(path), error))
            continue;
        if (const std::optional<FileKey> key = FileKeyOf(path))
            plan.named.insert(*key);
    }
    Plan kept;
    std::unordered_set<FileKey, FileKeyHash> seen;
    for (std::size_t i = 0; i < plan.found.files.size(); ++i) {
        std::optional<FileKey> key = FileKeyOf(plan.found.files[i]);
        if (i < plan.delivered) {
            // Handed over already, as a row of its own: a second naming of it is still one.
            if (key)
                seen.insert(*key);
            continue;
        }
        if (key) {
            if (const auto row = rows.find(*key); row != rows.end()) {
                plan.already.push_back(row->second);
                continue;
            }
            if (!seen.insert(*key).second) {
                plan.repeated.insert(*key);
                continue;
            }
        }
        kept.found.files.push_back(std::move(plan.found.files[i]));
        if (i < plan.summaries.size())
            kept.summaries.push_back(std::move(plan.summaries[i]));
        kept.keys.push_back(key);
    }
    plan.delivered = 0;
    plan.found.files = std::move(kept.found.files);
    plan.summaries = std::move(kept.summaries);
    plan.keys = std::move(kept.keys);
}

void TrackLoader::LeaveOutRows(std::vector<TrackRow>& rows)
{
    const FileRows listed = RowsByFile();
    std::erase_if(rows, [&](const TrackRow& row) {
        if (!row.fileKey)
            return false;
        const auto it = listed.find(*row.fileKey);
        if (it == listed.end())
            return false;
        already_.push_back(it->second);
        return true;
    });
}

void TrackLoader::TakeEarly(const std::shared_ptr<std::atomic<bool>>& load, std::vector<TrackRow> rows)
{
    // A load given up or over, or another's: its rows are not this one's.
    if (load != stop_ || cancelled_ || !busy_)
        return;
    // A file that is a row already (read by an earlier load, or the main window's track) is not
    // a second row.
    LeaveOutRows(rows);
    for (TrackRow& row : rows)
        earlyWaiting_.push_back(std::move(row));
    TakeEarlyWaiting();
}

void TrackLoader::TakeEarlyWaiting()
{
    // As Take does: a batch at most kBatchRows rows or kBatchBudgetMs long, the rest on the next
    // turn of the event loop.
    QElapsedTimer clock;
    clock.start();
    std::vector<TrackRow> rows;
    while (!earlyWaiting_.empty() && rows.size() < kBatchRows && clock.elapsed() < kBatchBudgetMs) {
        rows.push_back(std::move(earlyWaiting_.front()));
        earlyWaiting_.pop_front();
    }
    if (!rows.empty()) {
        const std::vector<std::uint64_t> added = store_->Add(std::move(rows));
        early_.insert(early_.end(), added.begin(), added.end());
    }
    if (!earlyWaiting_.empty())
        QTimer::singleShot(0, this, [this] { TakeEarlyWaiting(); });
}

void TrackLoader::Take(bool all)
{
    // Rows handed over early come first: they are the first files found.
    if (!earlyWaiting_.empty()) {
        QTimer::singleShot(1, this, [this, all] { Take(all); });
        return;
    }
    // In the order the files were found, whichever thread was quicker, so that the list and the
    // colours come out the same every time: only the run of files read from the next one on,
    // until the end takes whatever was read (all of it, unless cancelled). A batch stops once it
    // has held the GUI thread long enough; the rest follows on the next turn.
    QElapsedTimer clock;
    clock.start();
    std::vector<TrackRow> rows;
    std::uint64_t points = 0;
    while (!ready_.empty() && (all || ready_.begin()->first == taken_)) {
        rows.push_back(reads_.resultAt(ready_.begin()->first));
        // What the map takes of the row: a summary row's simplified line is a few dozen points.
        if (const auto& drawn = rows.back().geometry.map) {
            for (const auto& segment : drawn->segments)
                points += segment.size();
        }
        ready_.erase(ready_.begin());
        ++taken_;
        // The store, the list and the map take each row in turn after this: bounded by points
        // as well as by time, so that a batch of large files is not taken all at once.
        if (clock.elapsed() >= kBatchBudgetMs || points >= kBatchPoints || rows.size() >= kBatchRows)
            break;
    }
    if (rows.empty() && !all)
        return;  // a batch timer that outlived its load
    // A file that became a row while this load read it (the main window's track handed over
    // meanwhile) is not a second row.
    if (!rows.empty())
        LeaveOutRows(rows);
    const std::vector<std::uint64_t> added = store_->Add(std::move(rows));
    if (!repeated_.empty()) {
        for (const std::uint64_t id : added) {
            const TrackRow* row = store_->Find(id);
            if (row != nullptr && row->fileKey && repeated_.count(*row->fileKey) != 0)
                already_.push_back(id);
        }
    }
    emit Progress(static_cast<int>(early_.size()) + taken_ + static_cast<int>(ready_.size()), total_);
    const bool more = !ready_.empty() && (all || ready_.begin()->first == taken_);
    if (more) {
        QTimer::singleShot(0, this, [this, all] { Take(all); });
        return;
    }
    if (all && reads_.isFinished()) {
        if (!already_.empty()) {
            std::vector<std::uint64_t> already;
            already.swap(already_);
            std::sort(already.begin(), already.end());
            already.erase(std::unique(already.begin(), already.end()), already.end());
            // Those named as files are selected; those found in a folder opened again only
            // counted: selecting them would read a whole archive's files.
            std::vector<std::uint64_t> named;
            for (const std::uint64_t id : already) {
                const TrackRow* row = store_->Find(id);
                if (row != nullptr && row->fileKey && named_.count(*row->fileKey) != 0)
                    named.push_back(id);
            }
            emit AlreadyListed(named, static_cast<int>(already.size()));
        }
        repeated_.clear();
        named_.clear();
        emit Finished(taken_ + static_cast<int>(early_.size()), cancelled_, skippedNow_);
        StartNext();
    }
}

std::pair<std::uint64_t, bool> TrackLoader::AddListed(const track::Track& track)
{
    // One file is one row: a file the main window lists again (`zelm walk.trc walk.trc`) is the
    // row it is already, which that listing now points at.
    if (track.Listed() && track.identity) {
        if (const TrackRow* listed = store_->FindFile(FileKey{track.identity->device, track.identity->inode})) {
            store_->NameListing(listedFromMain_++, listed->id);
            return {listed->id, true};
        }
    }
    auto shared = std::make_shared<const track::Track>(track);
    TrackRow row = MakeTrackRow(shared, MakeTrackGeometry(*shared, geo::Datum::Wgs84, false));
    if (track.Listed())
        row.listing = listedFromMain_++;
    const std::uint64_t id = store_->Add({std::move(row)}).front();
    if (!track.Listed())
        return {id, false};
    const geo::Datum fallback = datum_;
    std::shared_ptr<const catalogue::DatumMemory> memory = memory_;
    auto* watcher = new QFutureWatcher<std::pair<std::string, geo::Datum>>(this);
    connect(watcher, &QFutureWatcher<std::pair<std::string, geo::Datum>>::finished, this, [this, watcher, id] {
        const auto [key, datum] = watcher->result();
        watcher->deleteLater();
        store_->SetContentKey(id, key);
        const TrackRow* now = store_->Find(id);
        if (now != nullptr && now->datum != geo::Datum::Wgs84) {
            // Set by the user before its content was known: that choice wins.
            store_->Recompute(id, now->datum);
            emit DatumChosenEarly(id);
            return;
        }
        store_->Recompute(id, datum);
    });
    watcher->setFuture(QtConcurrent::run(store_->Pool(), [path = track.path, fallback, memory] {
        std::string key = catalogue::ContentKeyOfFile(path);
        return std::pair{key, memory ? memory->DatumFor(key, fallback) : fallback};
    }));
    return {id, false};
}

}  // namespace zelm::ui
