// Loading track files into the store: files, folders and drops, read on the store's threads and
// taken into the store in batches that never hold the GUI thread long, with progress and a count
// of what was passed over.
#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/datum_memory.h"
#include "catalogue/track_files.h"
#include "geo/datum.h"
#include "ui/tracks/track_store.h"

class QMimeData;

namespace zelm::ui {


// The local files of a drop, as paths of bytes (old Shift-JIS names stay as they were).
std::vector<std::string> DroppedPaths(const QMimeData* data);

// Reads one file into a row of the store: its track, its content's key, which file it is, and its
// geometry for the datum remembered for that content or else `datum` (any thread).
TrackRow ReadTrackRow(const std::string& path, geo::Datum datum, const catalogue::DatumMemory* memory);

class TrackLoader : public QObject {
    Q_OBJECT
public:
    // Loads into `store`, asking `memory` (may be null) for each file's datum.
    TrackLoader(TrackStore* store, std::shared_ptr<const catalogue::DatumMemory> memory, QObject* parent = nullptr);
    ~TrackLoader() override;

    // The datum of files whose content has none remembered.
    void SetDefaultDatum(geo::Datum datum) { datum_ = datum; }
    geo::Datum DefaultDatum() const { return datum_; }

    // Reads folders through the archive's catalogue at `path` (Catalogue::DefaultPath() for the
    // user's): a folder's tracks the catalogue holds, once it is brought up to date (only new and
    // changed files read), become summary rows (MakeSummaryRow) and their files are read only
    // when TrackStore::EnsureLoaded asks. Empty, as by default: every file is read whole. Where
    // the catalogue cannot be used (no file can be kept, or it fails), files are read whole too.
    void SetCatalogue(std::string path) { cataloguePath_ = std::move(path); }
    // What the catalogue's last update did, summed over the folders of the last load through it.
    const catalogue::UpdateReport& CatalogueReport() const { return catalogueReport_; }
    // What befell the catalogue in the last load (moved aside and made anew, or not usable: see
    // catalogue::Catalogue::Notes), and whether a folder was read whole for want of it.
    const std::vector<std::string>& CatalogueNotes() const { return catalogueNotes_; }
    bool CatalogueUnused() const { return catalogueUnused_; }

    // Loads files and every track file under folders; rows appear as files are read. Paths given
    // while a load runs are loaded after it. One file is one row: a file that is already a row
    // (the same device and inode, whatever the path's spelling or links) is not read again, nor a
    // file named twice; AlreadyListed tells of them.
    void Open(std::vector<std::string> paths);
    // Whether a load is running or waiting.
    bool Loading() const { return busy_; }
    // Whether a load is still finding its files (and bringing the catalogue up to date).
    bool Finding() const { return scan_.isRunning(); }
    // Whether a batch of tracks read is waiting for its timer to be taken into the store (which
    // tells Progress again): after a load, until it has fired.
    bool BatchWaiting() const { return flush_.isActive(); }
    // Stops the running load; what was read stays.
    void Cancel();

    // The files passed over by the loads so far (named .trc but without the signature).
    const QStringList& Skipped() const { return skipped_; }

    // Takes a track the main window lists (read there) as a row, unless its file is a row already
    // (which that listing then names): shown at once as stored, its datum (remembered for its content, or the default)
    // and its length following from the store's threads. Returns its row's id, and whether it
    // was a row already.
    std::pair<std::uint64_t, bool> AddListed(const track::Track& track);

signals:
    // A track taken by AddListed had its datum set by the user before its content was known: that
    // choice wins, and is to be remembered.
    void DatumChosenEarly(std::uint64_t id);
    // Searching folders (total unknown: 0) or reading files (done of total).
    void Progress(int done, int total);
    // Files of a load that were rows already (or named twice in it), told just before Finished:
    // the rows of those named as files (not found in a folder), and how many there were in all.
    void AlreadyListed(const std::vector<std::uint64_t>& named, int count);
    // A load ended: how many files it took, whether it was cancelled, how many it passed over.
    void Finished(int loaded, bool cancelled, int skipped);
    // Every load has ended and none is waiting.
    void Idle();

private:
    void StartNext();
    void Take(bool all);

    TrackStore* store_;
    std::shared_ptr<const catalogue::DatumMemory> memory_;
    geo::Datum datum_ = geo::Datum::Wgs84;
    std::vector<std::vector<std::string>> waiting_;
    // What a load is to do with each file found: read it, or list it from its catalogue row.
    struct Plan {
        catalogue::FoundTrackFiles found;  // the files to read, and those passed over
        std::vector<std::shared_ptr<const catalogue::CatalogueTrack>> summaries;  // by file; null: read
        std::vector<std::optional<FileKey>> keys;     // by file: which file it is
        std::vector<std::uint64_t> already;           // rows of files that were rows already
        std::unordered_set<FileKey, FileKeyHash> repeated;  // files found more than once in this load
        std::unordered_set<FileKey, FileKeyHash> named;     // files named as files, not found in folders
        catalogue::UpdateReport report;
        std::vector<std::string> catalogueNotes;  // what befell the catalogue (English, a line each)
        bool catalogueUnused = false;             // a folder was read whole for want of it
        // How many of the first files were handed over while the catalogue was brought up to
        // date (EarlyRows); their rows were told early, and are not in the plan's reading.
        std::size_t delivered = 0;
        // The rows handed over early name catalogue rows that are gone (the file was made anew,
        // or the update failed after them): they are taken back and the plan reads them again.
        bool earlyStale = false;
    };
    // Files a load hands over, as the catalogue's rows, while it is still bringing the catalogue
    // up to date (on the scan's thread).
    struct EarlyFile {
        std::shared_ptr<const catalogue::CatalogueTrack> summary;
        std::optional<FileKey> key;
    };
    using EarlyRows = std::function<void(std::vector<EarlyFile> files)>;
    using FileRows = std::unordered_map<FileKey, std::uint64_t, FileKeyHash>;
    static Plan MakePlan(const std::vector<std::string>& paths, const std::string& cataloguePath,
                         const catalogue::Catalogue::UpdateProgress& progress, const std::atomic<bool>& stop,
                         const EarlyRows& early = {});
    // Takes rows handed over early by the load whose stop flag is `load`.
    void TakeEarly(const std::shared_ptr<std::atomic<bool>>& load, std::vector<TrackRow> rows);
    // Takes rows handed over early into the store, a batch a turn of the event loop.
    void TakeEarlyWaiting();
    // Leaves out of the plan the files that are rows already (`rows`) and the second naming of a
    // file named twice.
    static void LeaveOutListed(Plan& plan, const std::vector<std::string>& paths, const FileRows& rows);
    // Leaves out of `rows` those whose file is a row of the store already, counting them as
    // listed already.
    void LeaveOutRows(std::vector<TrackRow>& rows);
    // The rows of the store by the files they were read from.
    FileRows RowsByFile() const;

    std::string cataloguePath_;
    // Set to give up the catalogue's update under way (中止, or the loader going).
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    catalogue::UpdateReport catalogueReport_;
    std::vector<std::string> catalogueNotes_;
    bool catalogueUnused_ = false;
    QFutureWatcher<Plan> scan_;
    QFutureWatcher<TrackRow> reads_;
    std::map<int, bool> ready_;  // results read and not yet taken (ordered)
    int taken_ = 0;
    int total_ = 0;
    std::vector<std::uint64_t> early_;  // this load's rows handed over before its files were all found
    std::deque<TrackRow> earlyWaiting_;  // rows handed over early, not yet taken
    int listedFromMain_ = 0;  // the main window's listed tracks taken so far
    int skippedNow_ = 0;
    bool cancelled_ = false;
    bool busy_ = false;
    QTimer flush_;
    QStringList skipped_;
    std::vector<std::uint64_t> already_;                 // this load's rows of files listed already
    std::unordered_set<FileKey, FileKeyHash> repeated_;  // this load's files found twice
    std::unordered_set<FileKey, FileKeyHash> named_;     // this load's files named as files
};

}  // namespace zelm::ui
