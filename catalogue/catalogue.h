// The archive's catalogue: what each track file under the folders seen holds, kept in one SQLite
// file so that a folder seen before is answered from it, reading only the files that changed.
//
// A row per file keyed by its absolute path: size, modification and status change times, inode
// and device (a row matches its file only when all of them do), content key (the
// SHA-256 key the window remembers a datum under); for a track, its name, recorded time, counts,
// length and bounds, a simplified line for drawing, and the track cut into pieces of at most
// kPiecePoints points and kPieceExtentUnits across (long lines apart, kLongLinesPerPiece to a
// piece, with where their great circles lie) whose boxes are in an R*Tree (`rtree_i32`, in stored
// units, so a box holds the format's values exactly). The pieces keep their own points, so a
// search decides on them without reading a file.
//
// Positions are stored as recorded, before any datum shift: one catalogue serves a track taken
// as WGS84 and the same track taken in the Tokyo datum. A search in the Tokyo datum widens its
// candidate box by the shift's bound (kTokyoShiftBoundUnits) and decides on the shifted points.
//
// The file can always be rebuilt from the track files: a catalogue that is corrupt, of another
// version or another program's is moved aside and made anew, never fatal; so is one whose damage
// SQLite does not see (its tables not ours, boxes of the R*Tree zeroed or away from their pieces,
// a box without its piece, PRAGMA quick_check failing: see Impl::CheckIntact and Search). Where no
// file can be made at all, the catalogue lives in memory for the run. Several processes may use one file at
// once (SQLite's locking, WAL: readers never wait on a writer; writers wait their turn).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "catalogue/search_geometry.h"
#include "catalogue/track_files.h"
#include "geo/datum.h"
#include "track/track.h"

namespace zelm::catalogue {

// Points in one piece of a track at most (a piece that goes on shares its last point with the next).
inline constexpr std::size_t kPiecePoints = 65;
// The widest a piece's box grows, in stored units either way (0.1 degree, some 11 km north to
// south): a piece is cut where its next point would widen it further. Lines of a walk or a drive
// are far shorter, so their pieces still hold kPiecePoints points; and within 0.1 degree the
// search settles lines on the ellipsoid's tangent plane, without PROJ's geodesics.
inline constexpr std::int64_t kPieceExtentUnits = 2880;
// A line longer than kPieceExtentUnits (a jump of a logger without a good fix) is kept in a piece
// of such lines, at most this many to a piece, lines of like great circles together, and the piece
// keeps where their circles lie (LineCircles): such lines span much of their track's box, so a
// search reaches most of their pieces by box, and passes over those whose circles keep clear of the
// place without looking at a line, and over the lines whose own circle keeps clear. Cut into
// pieces of one line each, 65,535 points scattered over a country would make as many rows, each of
// them a candidate wherever its box reaches; 176 lines (2,816 bytes of points, 1,096 of circles)
// fill a page of the file.
inline constexpr std::size_t kLongLinesPerPiece = 176;

// One input as the catalogue knows it after Update().
struct CatalogueEntry {
    // The row; 0 when the file could not be read (see `reason`); below 0 for a file read for this
    // run only, which the file could not take.
    std::int64_t id = 0;
    bool isTrack = false;      // the file starts with the signature and was read as a track
    std::string contentKey;    // of a track: ContentKeyOf its bytes
    int day = 0;               // of a track with a recorded date: YYYYMMDD (local, as the header gives it)
    std::string reason;        // id 0: why the file could not be read
};

// A track as the catalogue holds it, without its points.
struct CatalogueTrack {
    std::int64_t id = 0;  // its row: what a CatalogueEntry for Search() names it by
    int day = 0;          // YYYYMMDD of its recorded date (local), 0 without one
    std::string path;
    std::string name;
    std::optional<track::RecordedTime> time;
    std::uint32_t points = 0;
    std::uint32_t leftOut = 0;
    std::uint32_t noFix = 0;
    std::uint32_t missing = 0;  // records the file lacks whole (a truncated file): Track::MissingRecords
    double lengthMetres = 0;
    bool measured = false;
    std::optional<UnitBox> bounds;  // in stored units, as recorded
    std::string contentKey;
    Polyline simplified;  // as recorded (WGS84 values), for drawing the whole archive
};

// What Update() did.
struct UpdateReport {
    std::size_t unchanged = 0;  // files known, their identity (size, times, inode, device) unchanged
    std::size_t read = 0;       // files read whole (new or changed tracks)
    std::size_t opened = 0;     // files opened at all (the read ones and the signature checks)
    std::size_t removed = 0;    // rows of files gone from the folders walked
    std::size_t failed = 0;     // files that could not be opened or read
};

// What a search asks for; every part given must hold.
struct SearchFilter {
    std::optional<NearPlace> near;
    std::optional<LatLonBox> within;
    std::optional<int> since;  // YYYYMMDD, inclusive
    std::optional<int> until;  // YYYYMMDD, inclusive

    bool Any() const { return near || within || since || until; }
};

class Catalogue {
public:
    // $XDG_CACHE_HOME/zelm/catalogue.sqlite, or ~/.cache/zelm/catalogue.sqlite.
    static std::string DefaultPath();

    // How long a write waits for another process's lock on the file by default.
    static constexpr int kDefaultBusyMs = 10000;

    // Opens (or makes) the catalogue at `path`; never fails: see Notes() for what was done to a
    // broken file, and InMemory() for a catalogue that could not be kept. A catalogue that can be
    // read but not written (read only, full, another program's lock held for `busyMs`) still
    // answers from its rows; files it lacks are read and held for this run only (one note says
    // why it was not updated).
    static Catalogue Open(const std::string& path, int busyMs = kDefaultBusyMs);

    Catalogue(Catalogue&&) noexcept;
    Catalogue& operator=(Catalogue&&) noexcept;
    ~Catalogue();

    // Brings the rows of `inputs` up to date, in one transaction per batch of files read: new or
    // changed files are read, rows of files gone from the folders walked are removed. Returns an
    // entry per input, in order. `progress`, when given, is called before each file read with
    // how many of those to read are done (on the calling thread); when it returns false, no more
    // files are read: what was read is kept, and the entries of files not read are left empty
    // (id 0, no reason) for the caller, which gave up, to throw away.
    // `settled`, when given, is called (on the calling thread) each time a batch of rows is
    // written, with the entries so far and how many inputs from the first on have their entries
    // final, so that a caller can show those while the rest are read; only on the first attempt:
    // where the file turns out broken and is made anew, Generation() moves on and the entries
    // told of name rows that are gone.
    using UpdateProgress = std::function<bool(std::size_t done, std::size_t toRead)>;
    using UpdateSettled = std::function<void(const std::vector<CatalogueEntry>& entries, std::size_t settled)>;
    Result<std::vector<CatalogueEntry>> Update(const InputFiles& inputs, UpdateReport* report = nullptr,
                                               const UpdateProgress& progress = {},
                                               const UpdateSettled& settled = {});

    // Which entries match, for entries Update() returned: the R*Tree finds candidate pieces, their
    // own points decide. `datumOf` gives each track's datum (nullptr: every one WGS84). When the
    // file turns out broken here, it is made anew and Generation() moves on: Update() again,
    // then Search().
    using DatumOf = std::function<geo::Datum(const CatalogueEntry&)>;
    Result<std::vector<bool>> Search(const std::vector<CatalogueEntry>& entries, const SearchFilter& filter,
                                     const DatumOf& datumOf = nullptr);

    // Every track's points and lines as its pieces hold them, after its datum (`datumOf`, as for
    // Search), for entries Update() returned: `visit` is called with the entry's index and one
    // piece at a time (a piece's first point begins a line; pieces that go on share their ends, so
    // every line of the track lies within one piece). No track file is opened. A catalogue found
    // broken here is made anew as by Search().
    using PieceVisitor = std::function<void(std::size_t entry, const Polyline& piece)>;
    Result<void> Lines(const std::vector<CatalogueEntry>& entries, const DatumOf& datumOf, const PieceVisitor& visit);

    // A track's row, simplified line included.
    Result<CatalogueTrack> Track(std::int64_t id);

    // How many times the file was found broken and made anew since it was opened: entries from
    // an Update() of an earlier generation name rows that are gone.
    int Generation() const;

    // What happened to a broken catalogue, in English, one line each (moved aside, kept in memory).
    const std::vector<std::string>& Notes() const;

    // Whether the catalogue lives in memory only (no file could be made).
    bool InMemory() const;

    // The file's path (empty in memory).
    const std::string& Path() const;

private:
    struct Impl;
    explicit Catalogue(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Search()'s failure when it found the file broken and made it anew.
inline constexpr char kRebuiltMessage[] = "the catalogue was found damaged and made anew";

// Reads a YYYY-MM-DD date into YYYYMMDD; nothing unless it is a real date.
std::optional<int> ParseDay(std::string_view text);

// Reads a date as a person types one end of a range: a year (2003), a month (2003-5, 2003/05,
// 2003年5月) or a day (2003-05-12, 2003/5/12, 2003.5.12, 2003年5月12日), into YYYYMMDD: the first
// day of a year or month, or with `last` its last day. Nothing unless it is a real date.
std::optional<int> ParseDayBound(std::string_view text, bool last);

}  // namespace zelm::catalogue
