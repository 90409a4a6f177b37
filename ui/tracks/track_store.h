// Every track the windows have loaded, each once under one id: what the list, the map, the legend,
// export and the main window's caret link read, and what tools change.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "geo/datum.h"
#include "geo/position.h"
#include "map/map_track.h"
#include "track/track.h"

namespace zelm::catalogue {
struct CatalogueTrack;
}

namespace zelm::ui {

// A track's positions after its datum, worked out off the GUI thread whenever the datum changes.
struct TrackGeometry {
    geo::Datum datum = geo::Datum::Wgs84;      // what it was worked out for
    std::shared_ptr<const map::MapTrack> map;  // what the map draws; null when not read as a track
    // Record i's position after the datum; NaN where the record is no place (no fix, off the
    // Earth, missing, or PROJ could not convert it). What hover and click search, so that they
    // find what is drawn.
    std::shared_ptr<const std::vector<geo::Position>> places;
    // Metres along the track to each record, as DistancesAlong gives them, worked out with the
    // places (the length's own geodesics): never on the GUI thread. Empty when not measured.
    std::shared_ptr<const std::vector<double>> along;
    QString error;  // why the datum could not be applied (PROJ missing); empty when it was

    // Whether record i is a place on the map.
    bool IsPlace(std::size_t i) const
    {
        return places && i < places->size() && std::isfinite((*places)[i].latitude);
    }
};

// Works out a track's geometry for `datum`, its length measured unless `measure` is off (any
// thread; PROJ's objects are kept per thread).
TrackGeometry MakeTrackGeometry(const track::Track& track, geo::Datum datum, bool measure);

// The shift from the Tokyo datum for the calling thread (any thread), made once per thread; null,
// with `error` set, when PROJ cannot make it.
const geo::DatumShift* TokyoShift(QString* error);

// Metres along the track from its first position to each record, summed within segments as the
// length is; a record that is not a position (NaN) takes the figure of the last one before it.
// Empty when PROJ cannot be loaded.
std::vector<double> DistancesAlong(const std::vector<geo::Position>& places);

// Which file a path leads to, links followed: its device and inode. Two paths name one file
// exactly when these are equal ("./walk.trc", "walk.trc", a symlink to it, another hard link).
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileKey&, const FileKey&) = default;
};
struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const { return std::hash<std::uint64_t>()(key.inode * 31 + key.device); }
};
// The key of the file at path; none when it cannot be reached.
std::optional<FileKey> FileKeyOf(const std::string& path);

// One loaded file as every view shows it.
struct TrackRow {
    std::uint64_t id = 0;  // set by the store: unique for the program's life, in the order added
    std::shared_ptr<const track::Track> track;  // the file as read (a failure too)
    QString file;          // the path as shown (old Shift-JIS names decoded)
    QString name;          // the track's name; empty when the file could not be read as a track
    std::optional<track::RecordedTime> time;  // the header's local date and time
    std::uint32_t points = 0;   // records claimed by the header
    std::uint32_t leftOut = 0;  // of those, left out of the map and the length
    std::uint32_t noFix = 0;    // of those, no-fix records
    std::optional<double> lengthKm;  // geodesic length; none when not measured
    QString problem;       // why it is not on the map, or what is wrong with it; empty when fine
    bool onMap = false;    // whether its track is on the map (read as a track, whole or not)
    bool shown = true;     // the check box: drawn or hidden
    bool picked = false;   // selected in the list or on the map
    bool searchedOut = false;  // left out by the map window's search: neither listed nor drawn
    std::uint32_t colour = 0;  // 0xRRGGBB on the map and in the swatch
    // The datum the user says it was recorded in: the one fact every export, save and menu reads.
    // `geometry.datum` only says which datum the geometry in hand was worked out for (the two
    // differ while a conversion runs).
    geo::Datum datum = geo::Datum::Wgs84;
    TrackGeometry geometry;  // positions after a datum: `datum` once converted
    std::string contentKey;  // catalogue::ContentKeyOfFile; empty when unknown
    // The file as it was read or last written: a save writes only over that. None for a track
    // that has no file of its own yet (a piece split off) or came from a pipe.
    std::optional<track::FileIdentity> disk;
    QString original;        // where a save of this window kept the file's original; empty if none
    // Which file the row stands for, by which no file is two rows: known for rows listed from the
    // catalogue too (which have no `disk` until read whole), and set anew by a save. None while
    // unknown.
    std::optional<FileKey> fileKey;
    int listing = -1;        // the main window's listing it came from (0-based), or -1
    // Edits made since the file was read or last saved, less those undone: negative after undoing
    // past a save. Anything but 0 means the track differs from its file.
    int unsaved = 0;
    bool Edited() const { return unsaved != 0; }
    // Set on a row made from the archive's catalogue (MakeSummaryRow): its track is a stub without
    // records and its geometry is drawn from the catalogue's simplified line, without places.
    // TrackStore::EnsureLoaded reads the file and clears it.
    std::shared_ptr<const catalogue::CatalogueTrack> summary;
    bool Summary() const { return summary != nullptr; }
};

// The row of a track read (or not) from its file, with its geometry when it was read as a track.
TrackRow MakeTrackRow(std::shared_ptr<const track::Track> track, TrackGeometry geometry);

// Why a file is not on the map or what is amiss with it, in the window's Japanese; empty when
// nothing is.
QString ProblemText(const track::Track& track, std::uint32_t leftOut, std::uint32_t noFix);

// The colour of the n-th track: hues a golden angle apart, so that neighbours in load order never
// look alike however many there are, at a strength that reads on white.
std::uint32_t TrackColourAt(std::uint64_t n);

// The store. Rows keep the order they were added in; ids never come back once removed, except
// through Restore (undo).
class TrackStore : public QObject {
    Q_OBJECT
public:
    explicit TrackStore(QObject* parent = nullptr);
    ~TrackStore() override;

    // Appends rows; their ids and colours are set here. Returns the ids.
    std::vector<std::uint64_t> Add(std::vector<TrackRow> rows);

    // Removes the rows of these ids and returns them with their places, for Restore.
    struct Removed {
        std::vector<std::pair<std::size_t, TrackRow>> rows;  // (index it had, row), by index
    };
    Removed Remove(const std::vector<std::uint64_t>& ids);
    // Puts rows removed by Remove back where they were.
    void Restore(Removed removed);
    // Inserts rows before the row at `at` (at the end past the last), keeping their ids when they
    // have one (a row given back by an undo); returns the ids.
    std::vector<std::uint64_t> Insert(std::size_t at, std::vector<TrackRow> rows);

    // Puts an edited track in the place of this row's: its counts follow at once and its geometry
    // by GeometryChanged (until then it has no places, so nothing searches stale ones). `edits`
    // is added to the row's unsaved edits: +1 for an edit, -1 for its undo. A summary row is left
    // as it is: edits are made from whole tracks (EnsureLoaded first).
    void SetTrack(std::uint64_t id, std::shared_ptr<const track::Track> track, int edits);
    // The row's track was written to its file (under the track's path): nothing is unsaved.
    void MarkSaved(std::uint64_t id, std::shared_ptr<const track::Track> saved);

    std::size_t Count() const { return rows_.size(); }
    const TrackRow& At(std::size_t index) const { return rows_.at(index); }
    const std::vector<TrackRow>& Rows() const { return rows_; }
    // The row with this id, or nullptr; its index.
    const TrackRow* Find(std::uint64_t id) const;
    std::optional<std::size_t> IndexOf(std::uint64_t id) const;
    // The row of the main window's `listing`-th listed track, or nullptr.
    const TrackRow* FindListing(int listing) const;

    // The look: the check box and the pick.
    void SetShown(std::uint64_t id, bool shown);
    // Exactly these, the others not; summary rows newly picked are read whole (EnsureLoaded).
    void SetPicked(const std::vector<std::uint64_t>& picked);
    // The rows the search leaves out: exactly these, the others not (LookChanged for each change).
    void SetSearchedOut(const std::vector<std::uint64_t>& out);
    void SetLength(std::uint64_t id, double km);

    // Sets the datum of these tracks: each is converted on the store's own threads and its new
    // geometry arrives by GeometryChanged. Only the tracks whose datum changes are converted.
    void SetDatum(const std::vector<std::uint64_t>& ids, geo::Datum datum);
    // Works the geometry of this track out again for `datum`, whether or not it changes (a track
    // shown before its remembered datum and its length were known).
    void Recompute(std::uint64_t id, geo::Datum datum);
    // Reads the files of these rows that are summaries (made from the catalogue) on the store's
    // threads and puts each whole track in its row, as read, with nothing counted as an edit: its
    // counts, problem and geometry follow the file (TracksLoaded, then GeometryChanged). Rows
    // that are whole already, or being read, are left alone. Whatever needs a track's records
    // (picking points, hover, export, edits, heights) asks for it here first.
    void EnsureLoaded(const std::vector<std::uint64_t>& ids);
    // Whether this row's track is being read whole.
    bool LoadingWhole(std::uint64_t id) const { return loads_.count(id) != 0; }

    // Sets the content key of a row read before it was known.
    void SetContentKey(std::uint64_t id, std::string key);
    // A save wrote the track's file: it is now `disk`, and `original` (when not empty) is where
    // the file it replaced was kept.
    void MarkWritten(std::uint64_t id, const track::FileIdentity& disk, const QString& original);
    // Sets which file a row was read from, once known.
    void SetFileKey(std::uint64_t id, std::optional<FileKey> key);
    // The row read from this file, if any (the first, should there be more).
    const TrackRow* FindFile(const FileKey& key) const;
    // The main window's `listing`-th listed track is this row's file, listed again.
    void NameListing(int listing, std::uint64_t id);

    // Metres along the track to each record, by its positions after its datum (empty without
    // PROJ, or while its geometry is being worked out).
    const std::vector<double>& DistancesAlong(std::uint64_t id) const;

    // Whether conversions are under way.
    bool Converting() const { return converting_ > 0; }
    // Waits for the conversions under way (tests and pictures only: never on the GUI thread of a
    // window shown to the user).
    void WaitForConversions();

    // The threads that read and convert tracks: the store's own, never Qt's global pool, which
    // Qt's painter draws with.
    QThreadPool* Pool() { return &pool_; }

signals:
    void AboutToAppend(int first, int last);
    void Appended(const std::vector<std::uint64_t>& ids);
    void AboutToRemove(int first, int last);
    void RowsRemoved(const std::vector<std::uint64_t>& ids);
    void AboutToReset();
    void Reset();
    // The check box or the pick of these rows changed.
    void LookChanged(const std::vector<std::uint64_t>& ids);
    // These rows' datum was set; their geometry follows by GeometryChanged.
    void DatumChanged(const std::vector<std::uint64_t>& ids);
    // These rows have a new geometry (after a change of datum).
    void GeometryChanged(const std::vector<std::uint64_t>& ids);
    // A conversion failed (PROJ cannot do it): the message, once per batch.
    void ConversionFailed(const QString& message);
    void LengthChanged(std::uint64_t id);
    // These rows' tracks were edited or saved (their counts and edit marks changed).
    void TracksEdited(const std::vector<std::uint64_t>& ids);
    // Conversions have all landed.
    void ConversionsDone();
    // These rows were summaries and now hold their whole track, read from their files.
    void TracksLoaded(const std::vector<std::uint64_t>& ids);

private:
    void Reindex(std::size_t from);
    void ConversionLanded(std::uint64_t id, std::uint64_t request, TrackGeometry geometry);
    void FlushLanded();
    void Convert(TrackRow& row, geo::Datum datum);
    void LoadLanded(std::uint64_t id, std::uint64_t request, geo::Datum datum, std::shared_ptr<const track::Track> track,
                    TrackGeometry geometry, std::string key);

    std::vector<TrackRow> rows_;
    std::unordered_map<std::uint64_t, std::size_t> index_;
    std::unordered_map<int, std::uint64_t> listings_;
    std::unordered_map<std::uint64_t, std::uint64_t> requests_;  // id -> newest conversion asked
    std::unordered_map<std::uint64_t, std::uint64_t> loads_;     // id -> read of its file under way
    std::uint64_t nextId_ = 1;
    std::uint64_t nextRequest_ = 1;
    int converting_ = 0;
    std::vector<std::uint64_t> landed_;  // converted, not yet told
    QString failure_;                    // why a conversion failed, not yet told
    QTimer flush_;
    QThreadPool pool_;
};

// "1998-05-03 10:20:30": a recorded time as the logger wrote it.
QString RecordedTimeText(const track::RecordedTime& time);

}  // namespace zelm::ui
