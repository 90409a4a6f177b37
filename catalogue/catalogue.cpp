#include "catalogue/catalogue.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "catalogue/content_key.h"
#include "geo/proj_api.h"
#include "geo/track_shape.h"
#include "track/byte_source.h"
#include "track/track_file.h"

namespace zelm::catalogue {
namespace {

// 'ZELM' in PRAGMA application_id: a database of another program is never taken for ours.
constexpr int kApplicationId = 0x5A454C4D;
// The schema's version in PRAGMA user_version; a file of another version is rebuilt.
// 2: `missing` counts the records not held whole (Track::MissingRecords), as the window needs to
// list a track from its row.
// 3: a row matches its file by status change time, inode and device too (`ctime_ns`, `inode`,
// `device`), not by size and modification time alone.
// 4: pieces are cut so that their boxes stay within kPieceExtentUnits, and long lines are kept in
// pieces of their own.
// 5: long lines are kept kLongLinesPerPiece to a piece, lines of like great circles together, and
// such a piece keeps where their circles lie (`circles`, LineCircles).
constexpr int kSchemaVersion = 5;
// Piece ids are the file's id shifted by this many bits, plus the piece's number (every piece
// holds a line or a lone point of its own, so 65,535 points make at most 65,535 pieces: a track
// zigzagging 0.1 degree a point comes nearest, one line to a piece).
constexpr int kPieceBits = 16;
// The largest file read whole: a track file is at most 144 + 65535 * 8 bytes; anything larger is
// read as far as that and hashed whole.
constexpr std::size_t kLargestTrack = 144 + 65535 * 8;
// How many files, or points, one transaction writes at most.
constexpr std::size_t kBatchFiles = 256;
constexpr std::size_t kBatchPoints = 1 << 20;
// How far the threads that read files may run ahead of the one writing them, and how many there are
// at most.
constexpr std::size_t kReadAhead = 128;
constexpr std::size_t kMostReaders = 4;
// A point that begins a line within a piece: the top bit of its latitude in the blob.
constexpr std::uint32_t kStartsLine = 0x80000000u;
// The simplified line keeps a point once it is this many stored units (1 arc-second, about 30 m)
// from the last point kept.
constexpr std::int64_t kSimplifyUnits = 8;

const char kSchema[] = R"(
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  device INTEGER NOT NULL,
  is_track INTEGER NOT NULL,
  content_key TEXT,
  name TEXT,
  recorded TEXT,
  day INTEGER,
  points INTEGER, left_out INTEGER, no_fix INTEGER, missing INTEGER,
  length_m REAL, measured INTEGER,
  south INTEGER, west INTEGER, north INTEGER, east INTEGER,
  pieces INTEGER NOT NULL DEFAULT 0,
  simplified BLOB);
CREATE TABLE pieces(id INTEGER PRIMARY KEY, points BLOB NOT NULL, circles BLOB);
CREATE VIRTUAL TABLE piece_boxes USING rtree_i32(id, south, north, west, east);
CREATE TABLE checks(id INTEGER PRIMARY KEY, checked INTEGER NOT NULL);
)";

// How often PRAGMA quick_check reads the whole file at most: once a day.
constexpr std::int64_t kQuickCheckSeconds = 24 * 60 * 60;

// The schema as a new file holds it (sqlite_schema's type, name, table and statement of each
// object, in order), to compare an opened file's with.
const std::string& ReferenceSchema()
{
    static const std::string reference = [] {
        std::string text;
        sqlite3* db = nullptr;
        if (sqlite3_open(":memory:", &db) == SQLITE_OK && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema ORDER BY type, name",
                               -1, &stmt, nullptr);
            while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
                for (int c = 0; c < 4; ++c) {
                    const auto* v = sqlite3_column_text(stmt, c);
                    text += v ? reinterpret_cast<const char*>(v) : "";
                    text += '\n';
                }
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return text;
    }();
    return reference;
}

// ---- SQLite in small pieces -------------------------------------------------------------------

// A failure of SQLite: its code decides whether the file is to be rebuilt.
struct SqlFailure {
    int code = SQLITE_ERROR;
    std::string message;
};

bool Broken(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return rc_ == SQLITE_OK; }
    sqlite3_stmt* get() const { return stmt_; }

    Statement& Bind(int i, std::int64_t v)
    {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& Bind(int i, double v)
    {
        sqlite3_bind_double(stmt_, i, v);
        return *this;
    }
    Statement& BindText(int i, const std::string& v)
    {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBlob(int i, const std::string& v)
    {
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindNull(int i)
    {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or a failure.
    int Step() { return rc_ = sqlite3_step(stmt_); }
    void Reset()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    int Code() const { return rc_; }

    std::int64_t Int(int c) const { return sqlite3_column_int64(stmt_, c); }
    double Real(int c) const { return sqlite3_column_double(stmt_, c); }
    bool IsNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
    std::string Blob(int c) const
    {
        const void* p = sqlite3_column_blob(stmt_, c);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)))
                 : std::string();
    }

    SqlFailure Failure() const { return {sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)}; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

std::optional<SqlFailure> Exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return std::nullopt;
    SqlFailure failure{sqlite3_extended_errcode(db), message ? message : sqlite3_errmsg(db)};
    sqlite3_free(message);
    return failure;
}

// ---- Reading a file ----------------------------------------------------------------------------

class MemorySource final : public track::ByteSource {
public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) override
    {
        const std::size_t k = std::min(n, bytes_.size() - at_);
        std::memcpy(dst, bytes_.data() + at_, k);
        at_ += k;
        return static_cast<std::ptrdiff_t>(k);
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

void PutU32(std::string& out, std::uint32_t v)
{
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out.append(b, 4);
}

std::uint32_t GetU32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t{u[0]} | std::uint32_t{u[1]} << 8 | std::uint32_t{u[2]} << 16 | std::uint32_t{u[3]} << 24;
}

struct PiecePoint {
    std::uint32_t latitude = 0, longitude = 0;
    bool startsLine = false;
};

struct Piece {
    std::string blob;
    UnitBox box;
    std::string circles;  // of a piece of long lines: LineCircles::Bytes(), else empty
};

Piece MakePiece(const std::vector<PiecePoint>& points)
{
    Piece piece;
    piece.box = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    double longest = 0;  // the longest line's squared length, in units
    for (std::size_t i = 0; i < points.size(); ++i) {
        const PiecePoint& p = points[i];
        PutU32(piece.blob, p.latitude | (p.startsLine ? kStartsLine : 0));
        PutU32(piece.blob, p.longitude);
        piece.box.south = std::min<std::int64_t>(piece.box.south, p.latitude);
        piece.box.north = std::max<std::int64_t>(piece.box.north, p.latitude);
        piece.box.west = std::min<std::int64_t>(piece.box.west, p.longitude);
        piece.box.east = std::max<std::int64_t>(piece.box.east, p.longitude);
        if (i > 0 && !p.startsLine) {
            const double dLat = static_cast<double>(p.latitude) - points[i - 1].latitude;
            const double dLon = static_cast<double>(p.longitude) - points[i - 1].longitude;
            longest = std::max(longest, dLat * dLat + dLon * dLon);
        }
    }
    const std::int64_t bulge = BulgeUnits(std::sqrt(longest), static_cast<std::uint32_t>(piece.box.north));
    piece.box.north = std::min<std::int64_t>(piece.box.north + bulge, 90 * 28800);
    return piece;
}

// Decodes a blob of points into `line` (whose storage is reused).
void DecodePointsInto(std::string_view blob, const geo::DatumShift* shift, Polyline& line)
{
    line.points.clear();
    line.starts.clear();
    const std::size_t n = blob.size() / 8;
    line.points.reserve(n);
    line.starts.reserve(n);
    bool broken = true;  // the next point begins a line (after a point the shift could not place)
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t lat = GetU32(blob.data() + 8 * i);
        const std::uint32_t lon = GetU32(blob.data() + 8 * i + 4);
        track::TrackPoint raw;
        raw.latitude = lat & ~kStartsLine;
        raw.longitude = lon;
        geo::Position p = geo::PositionOf(raw);
        if (shift != nullptr)
            p = shift->ToWgs84(p);
        if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude)) {
            broken = true;
            continue;
        }
        line.points.push_back(p);
        line.starts.push_back(broken || (lat & kStartsLine) != 0);
        broken = false;
    }
}

Polyline DecodePoints(std::string_view blob, const geo::DatumShift* shift)
{
    Polyline line;
    DecodePointsInto(blob, shift, line);
    return line;
}

// A track file read and cut up, ready to be written.
struct ReadFile {
    std::size_t input = 0;  // index into the inputs
    std::string key;
    FileEntry identity;  // as fstat() gave it while the file was read
    bool isTrack = false;
    std::string contentKey, name, recorded;
    int day = 0;
    geo::TrackStats stats;
    std::uint32_t missing = 0;
    std::vector<Piece> pieces;
    std::string simplified;
    std::size_t points = 0;
};

std::string Recorded(const track::RecordedTime& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// The long lines of a track (see kPieceExtentUnits) as pieces of kLongLinesPerPiece lines each,
// lines of like great circles together, so that a search can pass over a piece whose circles all
// keep clear of the place (LineCircles) without looking at its lines: the lines are halved again
// and again across the widest spread of their poles (the unit normals of their circles) until
// each part fills a piece. Such lines span much of their track's box whichever way they are
// grouped; grouped by circle, a place lies near the circles of few pieces.
void PackLongLines(std::vector<std::pair<PiecePoint, PiecePoint>>& lines, std::vector<Piece>& out)
{
    const auto position = [](const PiecePoint& p) {
        track::TrackPoint raw;
        raw.latitude = p.latitude;
        raw.longitude = p.longitude;
        return geo::PositionOf(raw);
    };
    struct Line {
        std::array<double, 3> pole;
        std::size_t index;
    };
    std::vector<Line> order;
    order.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Geodesics::Image n = PoleOf(position(lines[i].first), position(lines[i].second));
        order.push_back({{n.x, n.y, n.z}, i});
    }
    // Each part is halved where a whole number of pieces goes to either side.
    const auto split = [&](auto& self, std::size_t from, std::size_t to) -> void {
        if (to - from <= kLongLinesPerPiece)
            return;
        std::array<double, 3> lo{2, 2, 2}, hi{-2, -2, -2};
        for (std::size_t i = from; i < to; ++i) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], order[i].pole[k]);
                hi[k] = std::max(hi[k], order[i].pole[k]);
            }
        }
        int axis = 0;
        for (int k = 1; k < 3; ++k) {
            if (hi[k] - lo[k] > hi[axis] - lo[axis])
                axis = k;
        }
        const std::size_t pieces = (to - from + kLongLinesPerPiece - 1) / kLongLinesPerPiece;
        const std::size_t middle = from + (pieces / 2) * kLongLinesPerPiece;
        std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(from), order.begin() + static_cast<std::ptrdiff_t>(middle),
                         order.begin() + static_cast<std::ptrdiff_t>(to),
                         [axis](const Line& a, const Line& b) { return a.pole[axis] < b.pole[axis]; });
        self(self, from, middle);
        self(self, middle, to);
    };
    split(split, 0, order.size());
    std::vector<PiecePoint> points;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& [a, b] = lines[order[i].index];
        points.push_back(a);
        points.push_back(b);
        if (points.size() >= 2 * kLongLinesPerPiece || i + 1 == order.size()) {
            Piece piece = MakePiece(points);
            // From the points as a search reads them back.
            if (const std::optional<LineCircles> circles = CirclesOf(DecodePoints(piece.blob, nullptr)))
                piece.circles = circles->Bytes();
            out.push_back(std::move(piece));
            points.clear();
        }
    }
    lines.clear();
}

// Cuts the track's places into pieces and a simplified line.
void CutUp(const track::Track& track, ReadFile& out)
{
    std::vector<PiecePoint> current;
    UnitBox currentBox;  // of `current`'s points
    std::vector<std::pair<PiecePoint, PiecePoint>> longLines;
    // The last place, while a line goes on; the simplified line's last point kept, and the last
    // point it passed over (plain values and flags: GCC takes an optional of this struct for
    // uninitialised).
    PiecePoint previous, kept, skipped;
    bool hasPrevious = false, hasKept = false, hasSkipped = false;
    const auto flush = [&] {
        if (!current.empty())
            out.pieces.push_back(MakePiece(current));
        current.clear();
    };
    const auto endSimplified = [&] {
        if (hasSkipped) {
            PutU32(out.simplified, skipped.latitude);
            PutU32(out.simplified, skipped.longitude);
        }
        hasSkipped = false;
        hasKept = false;
    };
    const std::size_t n = track.records.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (track.Kind(static_cast<std::uint32_t>(i)) != track::PointKind::Place) {
            hasPrevious = false;
            endSimplified();
            continue;
        }
        PiecePoint p{track.records[i].latitude, track.records[i].longitude, !hasPrevious};
        const auto spread = [](std::int64_t lo, std::int64_t hi, std::int64_t v) {
            return std::max(hi, v) - std::min(lo, v);
        };
        if (hasPrevious && (std::abs(std::int64_t{p.latitude} - previous.latitude) > kPieceExtentUnits ||
                            std::abs(std::int64_t{p.longitude} - previous.longitude) > kPieceExtentUnits)) {
            // A long line: kept apart with others like it. The piece so far ends before it (a piece
            // of its first end alone is left out: the line holds that point), and the next begins
            // at its far end.
            PiecePoint from = previous;
            from.startsLine = true;
            PiecePoint to = p;
            to.startsLine = false;
            longLines.emplace_back(from, to);
            if (current.size() == 1)
                current.clear();
            flush();
            to.startsLine = true;
            current.push_back(to);
            currentBox = {to.latitude, to.longitude, to.latitude, to.longitude};
        } else {
            if (current.empty() && hasPrevious) {
                // The line goes on from the last piece: this piece begins with its last point.
                PiecePoint first = previous;
                first.startsLine = true;
                current.push_back(first);
                currentBox = {first.latitude, first.longitude, first.latitude, first.longitude};
            }
            if (!current.empty() && (spread(currentBox.south, currentBox.north, p.latitude) > kPieceExtentUnits ||
                                     spread(currentBox.west, currentBox.east, p.longitude) > kPieceExtentUnits)) {
                // The piece's box would grow too wide: the line goes on in a new piece.
                flush();
                PiecePoint first = previous;
                first.startsLine = true;
                current.push_back(first);
                currentBox = {first.latitude, first.longitude, first.latitude, first.longitude};
            }
            if (current.empty())
                currentBox = {p.latitude, p.longitude, p.latitude, p.longitude};
            current.push_back(p);
            currentBox = {std::min<std::int64_t>(currentBox.south, p.latitude),
                          std::min<std::int64_t>(currentBox.west, p.longitude),
                          std::max<std::int64_t>(currentBox.north, p.latitude),
                          std::max<std::int64_t>(currentBox.east, p.longitude)};
        }
        if (current.size() >= kPiecePoints)
            flush();
        // The simplified line: a segment's first and last point, and a point wherever it has
        // moved kSimplifyUnits from the last one kept.
        if (!hasKept || p.startsLine ||
            std::max(std::abs(std::int64_t{p.latitude} - kept.latitude),
                     std::abs(std::int64_t{p.longitude} - kept.longitude)) >= kSimplifyUnits) {
            PutU32(out.simplified, p.latitude | (p.startsLine ? kStartsLine : 0));
            PutU32(out.simplified, p.longitude);
            kept = p;
            hasKept = true;
            hasSkipped = false;
        } else {
            skipped = p;
            hasSkipped = true;
        }
        previous = p;
        hasPrevious = true;
        ++out.points;
    }
    endSimplified();
    flush();
    PackLongLines(longLines, out.pieces);
}

// Reads the file at `path` (already stat'ed); `reason` says why it could not be read.
bool ReadOne(const FileEntry& file, ReadFile& out, std::string& reason, std::size_t& opened)
{
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = track::SystemReason(errno);
        return false;
    }
    ++opened;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? track::SystemReason(EISDIR) : "Not a regular file";
        ::close(fd);
        return false;
    }
    // Read as far as a track can reach; the rest only for the content key.
    std::string bytes;
    const auto readSome = [&](std::size_t most) {
        std::size_t have = bytes.size();
        bytes.resize(have + most);
        while (have < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                reason = track::SystemReason(errno);
                return false;
            }
            if (got == 0)
                break;
            have += static_cast<std::size_t>(got);
        }
        bytes.resize(have);
        return true;
    };
    bool ok = readSome(8);
    SetIdentity(out.identity, info);
    if (ok && StartsWithSignature(bytes.data(), bytes.size())) {
        const std::size_t whole = static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, 64u << 20));
        ok = readSome(std::max<std::size_t>(whole, kLargestTrack) - bytes.size());
        if (ok) {
            out.isTrack = true;
            out.contentKey = ContentKeyOf(bytes);
            if (bytes.size() > kLargestTrack)
                bytes.resize(kLargestTrack);
        }
    }
    ::close(fd);
    if (!ok)
        return false;
    if (!out.isTrack)
        return true;
    const track::Track track =
        track::ReadTrack(track::TrackFile(std::make_unique<MemorySource>(bytes)), file.path);
    if (!track.Listed()) {
        out.isTrack = false;
        return true;
    }
    out.name = track.name;
    if (track.time) {
        out.recorded = Recorded(*track.time);
        out.day = track.time->year * 10000 + track.time->month * 100 + track.time->day;
    }
    // The length as every format measures it (see SegmentMetres), without a geodesic per point.
    geo::TrackShape shape(nullptr, false);
    const Result<const geo::ProjApi*> proj = geo::ProjApi::Load();
    double length = 0;
    geo::Position previous;
    for (std::size_t i = 0; i < track.records.size(); ++i) {
        const geo::PlacedPoint p = shape.Place(track.records[i], track.Kind(static_cast<std::uint32_t>(i)));
        if (!p.isPlace)
            continue;
        if (!p.startsSegment && proj)
            length += SegmentMetres(**proj, previous, p.position);
        previous = p.position;
    }
    out.missing = track.MissingRecords();
    // A record held in part was placed above (as left out); only those not there at all are skipped.
    shape.SkipMissing(track.PointCount() - static_cast<std::uint32_t>(track.records.size()));
    out.stats = shape.Stats();
    out.stats.lengthMetres = length;
    out.stats.measured = proj.Ok();
    CutUp(track, out);
    return true;
}

std::string AbsoluteKey(const std::string& path)
{
    std::error_code error;
    std::filesystem::path p = std::filesystem::absolute(path, error);
    if (error)
        return path;
    return p.lexically_normal().native();
}

// The SQL range of keys under a folder's key: from "key/" to "key0" ('0' follows '/').
std::pair<std::string, std::string> Under(std::string key)
{
    if (key.empty() || key.back() != '/')
        key += '/';
    std::string end = key;
    end.back() = '0';
    return {key, end};
}

// What the catalogue knows of a file.
struct Known {
    std::int64_t id = 0;
    FileEntry identity;  // size, times, inode and device (no path)
    bool isTrack = false;
    std::string contentKey;
    int day = 0;
    std::int64_t pieces = 0;
    bool seen = false;  // among the inputs of this update
};

Known KnownFrom(const Statement& s)
{
    // Columns: id, path, size, mtime_ns, is_track, content_key, day, pieces, ctime_ns, inode, device.
    Known k;
    k.id = s.Int(0);
    k.identity.size = static_cast<std::uint64_t>(s.Int(2));
    k.identity.mtimeNs = s.Int(3);
    k.isTrack = s.Int(4) != 0;
    k.contentKey = s.Blob(5);
    k.day = static_cast<int>(s.Int(6));
    k.pieces = s.Int(7);
    k.identity.ctimeNs = s.Int(8);
    k.identity.inode = static_cast<std::uint64_t>(s.Int(9));
    k.identity.device = static_cast<std::uint64_t>(s.Int(10));
    return k;
}

constexpr char kKnownColumns[] =
    "SELECT id, path, size, mtime_ns, is_track, content_key, day, pieces, ctime_ns, inode, device FROM files ";

}  // namespace

// ---- The catalogue ----------------------------------------------------------------------------

struct Catalogue::Impl {
    std::string path;
    sqlite3* db = nullptr;
    bool inMemory = false;
    int generation = 0;  // how many times the file was made anew while open
    std::vector<std::string> notes;
    int busyMs = 10000;  // how long a write waits for another's lock
    // Why the file cannot be written, once that is known (empty while it can): rows are still
    // read from it, and files read anew are kept in `pending` for this run.
    std::string notWritable;
    bool saidNotUpdated = false;
    // Files read that the file could not take, by key; their entries' ids are -1 - index.
    std::vector<ReadFile> pending;
    std::unordered_map<std::string, std::size_t> pendingByKey;

    ~Impl() { Close(); }

    void Close()
    {
        if (db != nullptr)
            sqlite3_close_v2(db);
        db = nullptr;
    }

    // Opens the file, makes its schema when it is new; a failure says whether the file is broken.
    // A catalogue of ours that can be read but not written (a read-only file, another program's
    // lock held past the busy timeout) is kept open for its rows, with `notWritable` saying why.
    std::optional<SqlFailure> TryOpen(const std::string& file)
    {
        Close();
        notWritable.clear();
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
            SqlFailure failure{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
            Close();
            return failure;
        }
        sqlite3_extended_result_codes(db, 1);
        // Another process writing waits its turn; a writer holds the lock only for one batch.
        sqlite3_busy_timeout(db, busyMs);
        // A cache that can always be rebuilt: WAL (readers never wait on a writer), commits not
        // synced (a crash loses at most the last batches, never the file's consistency).
        //
        // Switching a new file to WAL takes the file for itself, and SQLite does not wait for that
        // through the busy handler: two processes opening a new catalogue at once would find it
        // locked. So the switch is tried again, for as long as the busy timeout, before the lock
        // counts as a failure.
        for (int waited = 0;; waited += 20) {
            auto failure = Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32000;");
            if (!failure)
                break;
            const int primary = failure->code & 0xff;
            if (primary == SQLITE_READONLY)
                break;  // a read-only file: read as it is (BEGIN IMMEDIATE below says so)
            if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || waited >= busyMs)
                return failure;
            sqlite3_sleep(20);
        }
        std::optional<SqlFailure> unwritable = Exec(db, "BEGIN IMMEDIATE");
        if (unwritable) {
            if (Broken(unwritable->code))
                return unwritable;
            // Perhaps readable all the same: its rows still answer.
            if (Exec(db, "BEGIN"))
                return unwritable;
        }
        Statement check(db, "SELECT (SELECT application_id FROM pragma_application_id), "
                            "(SELECT user_version FROM pragma_user_version), "
                            "(SELECT count(*) FROM sqlite_schema)");
        if (!check.Ok() || check.Step() != SQLITE_ROW) {
            SqlFailure failure = check.Failure();
            Exec(db, "ROLLBACK");
            return failure;
        }
        const std::int64_t application = check.Int(0), version = check.Int(1), objects = check.Int(2);
        check.Reset();
        std::optional<SqlFailure> failure;
        if (application == 0 && version == 0 && objects == 0) {
            if (unwritable)
                failure = unwritable;  // nothing to read, and nothing can be made
            else
                failure = Exec(db, kSchema);
            if (!failure) {
                // Made now: nothing to check for a day.
                const std::string pragmas = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                            "; PRAGMA user_version=" + std::to_string(kSchemaVersion) +
                                            "; INSERT INTO checks(id, checked) VALUES(1, " +
                                            std::to_string(static_cast<std::int64_t>(std::time(nullptr))) + ");";
                failure = Exec(db, pragmas.c_str());
            }
        } else if (application != kApplicationId) {
            failure = SqlFailure{SQLITE_NOTADB, "not a catalogue of this program"};
        } else if (version != kSchemaVersion) {
            failure = SqlFailure{SQLITE_NOTADB, "a catalogue of another version"};
        } else {
            failure = CheckIntact(!unwritable);
        }
        if (failure) {
            Exec(db, "ROLLBACK");
            return failure;
        }
        if (auto f = Exec(db, "COMMIT"))
            return f;
        if (unwritable)
            notWritable = unwritable->message;
        return std::nullopt;
    }

    // The checks of a catalogue of ours that cost next to nothing, made on every opening: damage
    // SQLite itself does not see until it gives wrong answers. Its tables and indexes are the ones
    // this version makes, statement for statement; no box of the R*Tree holds the point at 0, 0
    // (no place of a track is there: a record at 0, 0 has no fix), as boxes zeroed would; and the
    // R*Tree's root holds no entry only when there are no pieces (the root alone is read). Once a day at most, PRAGMA quick_check too
    // (some 35 ms of processor time for 2,000 tracks, 33 MB; its date kept in the file). A failure
    // is the damage found.
    std::optional<SqlFailure> CheckIntact(bool writable)
    {
        Statement schema(db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema ORDER BY type, name");
        if (!schema.Ok())
            return schema.Failure();
        std::string found;
        int rc;
        while ((rc = schema.Step()) == SQLITE_ROW) {
            for (int c = 0; c < 4; ++c)
                found += schema.Blob(c) + '\n';
        }
        if (rc != SQLITE_DONE)
            return schema.Failure();
        if (found != ReferenceSchema())
            return SqlFailure{SQLITE_NOTADB, "its tables are not the ones this version makes"};
        Statement probe(db, "SELECT (SELECT count(*) FROM (SELECT 1 FROM piece_boxes WHERE south <= 0 AND north >= 0 "
                            "AND west <= 0 AND east >= 0 LIMIT 1)), "
                            "(SELECT count(*) FROM (SELECT 1 FROM pieces LIMIT 1)), "
                            "(SELECT count(*) FROM piece_boxes_node WHERE nodeno = 1 AND substr(data, 3, 2) <> x'0000'), "
                            "(SELECT coalesce(max(checked), 0) FROM checks)");
        if (!probe.Ok() || probe.Step() != SQLITE_ROW)
            return probe.Failure();
        if (probe.Int(0) != 0)
            return SqlFailure{SQLITE_CORRUPT, "boxes of the search index are zeroed"};
        if (probe.Int(1) != probe.Int(2))
            return SqlFailure{SQLITE_CORRUPT, "the search index does not hold the pieces"};
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        const std::int64_t checked = probe.Int(3);
        probe.Reset();
        if (now - checked >= kQuickCheckSeconds || checked > now) {
            Statement quick(db, "PRAGMA quick_check");
            if (!quick.Ok() || quick.Step() != SQLITE_ROW)
                return quick.Failure();
            const std::string verdict = quick.Blob(0);
            if (verdict != "ok")
                return SqlFailure{SQLITE_CORRUPT, "PRAGMA quick_check: " + verdict};
            quick.Reset();
            if (!writable)
                return std::nullopt;  // read only: checked again next time
            Statement mark(db, "INSERT OR REPLACE INTO checks(id, checked) VALUES(1, ?1)");
            mark.Bind(1, now);
            if (!mark.Ok() || mark.Step() != SQLITE_DONE)
                return mark.Failure();
        }
        return std::nullopt;
    }

    // Moves a broken file and its WAL aside and makes a new one; in memory when that fails too.
    void Rebuild(const SqlFailure& why)
    {
        Close();
        pending.clear();
        pendingByKey.clear();
        if (!inMemory && !path.empty()) {
            const std::string aside = path + ".broken";
            if (::rename(path.c_str(), aside.c_str()) == 0)
                notes.push_back("the catalogue " + path + " could not be used (" + why.message + "): moved aside to " +
                                aside + " and made anew");
            ::unlink((path + "-wal").c_str());
            ::unlink((path + "-shm").c_str());
            if (!TryOpen(path))
                return;
        }
        OpenInMemory(why);
    }

    void OpenInMemory(const SqlFailure& why)
    {
        if (!inMemory)
            notes.push_back("the catalogue " + path + " cannot be kept (" + why.message + "): kept in memory for this run");
        inMemory = true;
        if (auto failure = TryOpen(":memory:"))
            notes.push_back("the catalogue cannot be made in memory either: " + failure->message);
    }

    // Runs `work` once, and once more on a catalogue made anew when the file turns out broken.
    template <typename T, typename Work>
    Result<T> Retrying(Work work)
    {
        for (int attempt = 0;; ++attempt) {
            if (db == nullptr)
                return Error{"the catalogue is not open"};
            SqlFailure failure;
            std::optional<T> done = work(failure);
            if (done)
                return std::move(*done);
            Exec(db, "ROLLBACK");
            if (!Broken(failure.code) || attempt > 0)
                return Error{"the catalogue: " + failure.message};
            Rebuild(failure);
            ++generation;
        }
    }

    std::optional<std::vector<CatalogueEntry>> Update(const InputFiles& inputs, UpdateReport& report,
                                                      const Catalogue::UpdateProgress& progress,
                                                      const Catalogue::UpdateSettled& settled, SqlFailure& failure);
    // Writes the batch's rows in one transaction; where the file cannot take them (full, read
    // only, locked), keeps them in `pending` instead and says so once. False only for a failure
    // that is the file's damage.
    bool Write(std::vector<ReadFile>& batch, std::vector<CatalogueEntry>& entries, SqlFailure& failure);
    bool WriteRows(std::vector<ReadFile>& batch, std::vector<CatalogueEntry>& entries, SqlFailure& failure);

    // Says once why the file was not brought up to date.
    void NotUpdated(const std::string& why)
    {
        if (notWritable.empty())
            notWritable = why;
        if (!saidNotUpdated)
            notes.push_back("the catalogue " + path + " could not be updated (" + notWritable +
                            "): the files it lacks were read for this run only");
        saidNotUpdated = true;
    }

    // Keeps a file read for this run only; its entry names it by a negative id.
    void KeepPending(ReadFile&& file, CatalogueEntry& entry)
    {
        const auto [it, added] = pendingByKey.emplace(file.key, pending.size());
        if (added)
            pending.push_back(std::move(file));
        else
            pending[it->second] = std::move(file);
        entry.id = -1 - static_cast<std::int64_t>(it->second);
    }
    bool DeleteRow(std::int64_t id, std::int64_t pieces, SqlFailure& failure);
    std::optional<std::vector<bool>> Search(const std::vector<CatalogueEntry>& entries, const SearchFilter& filter,
                                            const DatumOf& datumOf, SqlFailure& failure, std::string& error);
    bool Lines(const std::vector<CatalogueEntry>& entries, const DatumOf& datumOf, const PieceVisitor& visit,
               SqlFailure& failure, std::string& error);
};

bool Catalogue::Impl::DeleteRow(std::int64_t id, std::int64_t pieces, SqlFailure& failure)
{
    Statement box(db, "DELETE FROM piece_boxes WHERE id = ?1");
    for (std::int64_t k = 0; k < pieces; ++k) {
        box.Bind(1, (id << kPieceBits) + k);
        if (box.Step() != SQLITE_DONE) {
            failure = box.Failure();
            return false;
        }
        box.Reset();
    }
    Statement piece(db, "DELETE FROM pieces WHERE id >= ?1 AND id < ?2");
    piece.Bind(1, id << kPieceBits).Bind(2, (id + 1) << kPieceBits);
    Statement file(db, "DELETE FROM files WHERE id = ?1");
    file.Bind(1, id);
    if (piece.Step() != SQLITE_DONE) {
        failure = piece.Failure();
        return false;
    }
    if (file.Step() != SQLITE_DONE) {
        failure = file.Failure();
        return false;
    }
    return true;
}

bool Catalogue::Impl::Write(std::vector<ReadFile>& batch, std::vector<CatalogueEntry>& entries, SqlFailure& failure)
{
    if (batch.empty())
        return true;
    if (notWritable.empty()) {
        if (WriteRows(batch, entries, failure))
            return true;
        if (Broken(failure.code))
            return false;
        Exec(db, "ROLLBACK");
        NotUpdated(failure.message);
    } else {
        NotUpdated(notWritable);
    }
    for (ReadFile& file : batch)
        KeepPending(std::move(file), entries[file.input]);
    batch.clear();
    return true;
}

bool Catalogue::Impl::WriteRows(std::vector<ReadFile>& batch, std::vector<CatalogueEntry>& entries,
                                SqlFailure& failure)
{
    if (auto f = Exec(db, "BEGIN IMMEDIATE")) {
        failure = *f;
        return false;
    }
    Statement find(db, (std::string(kKnownColumns) + "WHERE path = ?1").c_str());
    Statement insert(db,
                     "INSERT INTO files(path, size, mtime_ns, is_track, content_key, name, recorded, day, points, "
                     "left_out, no_fix, missing, length_m, measured, south, west, north, east, pieces, simplified, "
                     "ctime_ns, inode, device) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                     "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)");
    Statement piece(db, "INSERT INTO pieces(id, points, circles) VALUES(?1, ?2, ?3)");
    Statement box(db, "INSERT INTO piece_boxes(id, south, north, west, east) VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!find.Ok() || !insert.Ok() || !piece.Ok() || !box.Ok()) {
        failure = {sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
        return false;
    }
    for (ReadFile& file : batch) {
        CatalogueEntry& entry = entries[file.input];
        // Another process may have written this file's row since it was looked up.
        find.BindBlob(1, file.key);
        const int found = find.Step();
        if (found != SQLITE_ROW && found != SQLITE_DONE) {
            failure = find.Failure();
            return false;
        }
        if (found == SQLITE_ROW) {
            const Known known = KnownFrom(find);
            find.Reset();
            if (SameIdentity(known.identity, file.identity)) {
                entry.id = known.id;
                continue;
            }
            if (!DeleteRow(known.id, known.pieces, failure))
                return false;
        }
        find.Reset();
        const FileEntry& identity = file.identity;
        insert.BindBlob(1, file.key).Bind(2, static_cast<std::int64_t>(identity.size)).Bind(3, identity.mtimeNs);
        insert.Bind(21, identity.ctimeNs).Bind(22, static_cast<std::int64_t>(identity.inode));
        insert.Bind(23, static_cast<std::int64_t>(identity.device));
        insert.Bind(4, std::int64_t{file.isTrack});
        if (file.isTrack) {
            const geo::TrackStats& s = file.stats;
            insert.BindText(5, file.contentKey).BindText(6, file.name);
            if (!file.recorded.empty())
                insert.BindText(7, file.recorded).Bind(8, std::int64_t{file.day});
            insert.Bind(9, std::int64_t{s.points}).Bind(10, std::int64_t{s.leftOut}).Bind(11, std::int64_t{s.noFix});
            insert.Bind(12, std::int64_t{file.missing}).Bind(13, s.lengthMetres).Bind(14, std::int64_t{s.measured});
            if (s.bounds) {
                insert.Bind(15, static_cast<std::int64_t>(std::llround(s.bounds->min.latitude * 28800)));
                insert.Bind(16, static_cast<std::int64_t>(std::llround(s.bounds->min.longitude * 28800)));
                insert.Bind(17, static_cast<std::int64_t>(std::llround(s.bounds->max.latitude * 28800)));
                insert.Bind(18, static_cast<std::int64_t>(std::llround(s.bounds->max.longitude * 28800)));
            }
            insert.BindBlob(20, file.simplified);
        }
        insert.Bind(19, static_cast<std::int64_t>(file.pieces.size()));
        if (insert.Step() != SQLITE_DONE) {
            failure = insert.Failure();
            return false;
        }
        insert.Reset();
        const std::int64_t id = sqlite3_last_insert_rowid(db);
        for (std::size_t k = 0; k < file.pieces.size(); ++k) {
            const Piece& p = file.pieces[k];
            const std::int64_t pid = (id << kPieceBits) + static_cast<std::int64_t>(k);
            piece.Bind(1, pid).BindBlob(2, p.blob);
            if (p.circles.empty())
                piece.BindNull(3);
            else
                piece.BindBlob(3, p.circles);
            box.Bind(1, pid).Bind(2, p.box.south).Bind(3, p.box.north).Bind(4, p.box.west).Bind(5, p.box.east);
            // A piece already there belongs to no row: left by damage, not by this program.
            if (piece.Step() != SQLITE_DONE) {
                failure = piece.Failure();
                if ((failure.code & 0xff) == SQLITE_CONSTRAINT)
                    failure.code = SQLITE_CORRUPT;
                return false;
            }
            if (box.Step() != SQLITE_DONE) {
                failure = box.Failure();
                if ((failure.code & 0xff) == SQLITE_CONSTRAINT)
                    failure.code = SQLITE_CORRUPT;
                return false;
            }
            piece.Reset();
            box.Reset();
        }
        entry.id = id;
    }
    if (auto f = Exec(db, "COMMIT")) {
        failure = *f;
        return false;
    }
    batch.clear();
    return true;
}

std::optional<std::vector<CatalogueEntry>> Catalogue::Impl::Update(const InputFiles& inputs, UpdateReport& report,
                                                                   const Catalogue::UpdateProgress& progress,
                                                                   const Catalogue::UpdateSettled& settled,
                                                                   SqlFailure& failure)
{
    report = {};
    std::vector<CatalogueEntry> entries(inputs.files.size());
    // What is known of the files under each folder walked, and of the files given.
    std::unordered_map<std::string, Known> known;
    known.reserve(inputs.files.size() + 16);
    std::vector<std::string> keys(inputs.files.size());
    {
        if (auto f = Exec(db, "BEGIN")) {
            failure = *f;
            return std::nullopt;
        }
        Statement under(db, (std::string(kKnownColumns) + "WHERE path >= ?1 AND path < ?2").c_str());
        Statement one(db, (std::string(kKnownColumns) + "WHERE path = ?1").c_str());
        if (!under.Ok() || !one.Ok()) {
            failure = {sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
            return std::nullopt;
        }
        std::vector<std::pair<std::string, std::string>> folders;  // as given, as a key
        for (const std::string& folder : inputs.folders) {
            const std::string key = AbsoluteKey(folder);
            folders.emplace_back(folder == "/" ? folder : folder + "/", key == "/" ? key : key + "/");
            const auto [from, to] = Under(key);
            under.BindBlob(1, from).BindBlob(2, to);
            int rc;
            while ((rc = under.Step()) == SQLITE_ROW)
                known.emplace(under.Blob(1), KnownFrom(under));
            if (rc != SQLITE_DONE) {
                failure = under.Failure();
                return std::nullopt;
            }
            under.Reset();
        }
        for (std::size_t i = 0; i < inputs.files.size(); ++i) {
            const FileEntry& file = inputs.files[i];
            if (file.given) {
                keys[i] = AbsoluteKey(file.path);
                one.BindBlob(1, keys[i]);
                const int rc = one.Step();
                if (rc == SQLITE_ROW)
                    known.emplace(keys[i], KnownFrom(one));
                else if (rc != SQLITE_DONE) {
                    failure = one.Failure();
                    return std::nullopt;
                }
                one.Reset();
                continue;
            }
            // Found under a folder: its key is the folder's key and the rest of its path.
            for (const auto& [given, key] : folders) {
                if (file.path.compare(0, given.size(), given) == 0) {
                    keys[i] = key + file.path.substr(given.size());
                    break;
                }
            }
            if (keys[i].empty())
                keys[i] = AbsoluteKey(file.path);
        }
        Exec(db, "COMMIT");
    }

    // The files known and unchanged, by size and modification time; the others are read below.
    std::vector<std::size_t> toRead;
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        const FileEntry& file = inputs.files[i];
        const auto it = known.find(keys[i]);
        if (it != known.end())
            it->second.seen = true;
        if (it != known.end() && SameIdentity(it->second.identity, file) && file.path != "-") {
            const Known& k = it->second;
            CatalogueEntry& entry = entries[i];
            entry.id = k.id;
            entry.isTrack = k.isTrack;
            entry.contentKey = k.contentKey;
            entry.day = k.day;
            ++report.unchanged;
            continue;
        }
        toRead.push_back(i);
    }

    // The files gone from the folders walked (kept where the file cannot be written).
    {
        std::vector<const Known*> gone;
        for (const auto& [key, k] : known) {
            if (!k.seen)
                gone.push_back(&k);
        }
        if (!gone.empty() && !notWritable.empty()) {
            NotUpdated(notWritable);
        } else if (!gone.empty()) {
            std::optional<SqlFailure> f = Exec(db, "BEGIN IMMEDIATE");
            for (std::size_t k = 0; !f && k < gone.size(); ++k) {
                SqlFailure deleted;
                if (!DeleteRow(gone[k]->id, gone[k]->pieces, deleted))
                    f = deleted;
            }
            if (!f)
                f = Exec(db, "COMMIT");
            if (f && Broken(f->code)) {
                failure = *f;
                return std::nullopt;
            }
            if (f) {
                Exec(db, "ROLLBACK");
                NotUpdated(f->message);
            } else {
                report.removed = gone.size();
            }
        }
    }

    // Reading a file (and cutting it up) is half of what a first build costs, writing its rows
    // the other half: readers on other threads run ahead of this one, which writes the files in
    // their order, so the rows and the report are the same as one thread would make. They never
    // run more than kReadAhead files ahead, which bounds the memory held.
    struct Outcome {
        ReadFile read;
        std::string reason;
        std::size_t opened = 0;
        bool ok = false;
        bool ready = false;  // under `lock`
    };
    std::vector<Outcome> outcomes(toRead.size());
    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextToRead = 0;      // under `lock`
    std::size_t taken = 0;           // files this thread has taken, under `lock`
    std::size_t end = toRead.size();  // past the last file to read (lowered to stop), under `lock`
    const auto read = [&] {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return nextToRead >= end || nextToRead < taken + kReadAhead; });
                if (nextToRead >= end)
                    return;
                k = nextToRead++;
            }
            const std::size_t i = toRead[k];
            const FileEntry& file = inputs.files[i];
            Outcome& o = outcomes[k];
            o.read.input = i;
            o.read.key = keys[i];
            if (file.path == "-")
                o.reason = "standard input is not catalogued";
            else
                o.ok = ReadOne(file, o.read, o.reason, o.opened);
            {
                const std::lock_guard<std::mutex> held(lock);
                o.ready = true;
            }
            changed.notify_all();
        }
    };
    // Stops the readers after the file they are reading.
    struct Stopper {
        std::mutex& lock;
        std::size_t& end;
        std::condition_variable& changed;
        void Stop()
        {
            {
                const std::lock_guard<std::mutex> held(lock);
                end = 0;
            }
            changed.notify_all();
        }
    };
    std::vector<std::jthread> readers;
    // Declared after the readers, so that it stops them (on every return) before they are joined.
    struct StopAtEnd {
        Stopper stopper;
        ~StopAtEnd() { stopper.Stop(); }
    } stopAtEnd{Stopper{lock, end, changed}};
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostReaders);
    for (std::size_t t = 0; t < std::min(threads, toRead.size()); ++t)
        readers.emplace_back(read);

    std::vector<ReadFile> batch;
    std::size_t batchPoints = 0;
    for (std::size_t k = 0; k < toRead.size(); ++k) {
        if (progress && !progress(k, toRead.size()))
            break;
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return outcomes[k].ready; });
        }
        Outcome& o = outcomes[k];
        const std::size_t i = o.read.input;
        CatalogueEntry& entry = entries[i];
        report.opened += o.opened;
        if (!o.ok) {
            entry.reason = std::move(o.reason);
            ++report.failed;
        } else {
            if (o.read.isTrack)
                ++report.read;
            entry.isTrack = o.read.isTrack;
            entry.contentKey = o.read.contentKey;
            entry.day = o.read.day;
            batchPoints += o.read.points;
            batch.push_back(std::move(o.read));
            o.read = ReadFile();
        }
        {
            const std::lock_guard<std::mutex> held(lock);
            taken = k + 1;
        }
        changed.notify_all();
        if (batch.size() >= kBatchFiles || batchPoints >= kBatchPoints) {
            if (!Write(batch, entries, failure))
                return std::nullopt;
            batchPoints = 0;
            // Every input before the next to read is known or written now.
            if (settled)
                settled(entries, k + 1 < toRead.size() ? toRead[k + 1] : inputs.files.size());
        }
    }
    stopAtEnd.stopper.Stop();
    if (!Write(batch, entries, failure))
        return std::nullopt;
    return entries;
}

namespace {

bool Overlap(const UnitBox& a, const UnitBox& b)
{
    return a.south <= b.north && a.north >= b.south && a.west <= b.east && a.east >= b.west;
}

// Whether every point of a piece's blob lies in the box the R*Tree holds for it: a box moved away
// from its points (zeroed, overwritten) hides the piece from searches.
bool BoxHoldsPoints(std::string_view blob, const UnitBox& box)
{
    for (std::size_t at = 0; at + 8 <= blob.size(); at += 8) {
        const std::int64_t lat = GetU32(blob.data() + at) & ~kStartsLine;
        const std::int64_t lon = GetU32(blob.data() + at + 4);
        if (lat < box.south || lat > box.north || lon < box.west || lon > box.east)
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<bool>> Catalogue::Impl::Search(const std::vector<CatalogueEntry>& entries,
                                                         const SearchFilter& filter, const DatumOf& datumOf,
                                                         SqlFailure& failure, std::string& error)
{
    std::vector<bool> match(entries.size(), false);
    std::unordered_map<std::int64_t, std::size_t> candidates;  // row id -> entry
    bool anyTokyo = false;
    std::vector<geo::Datum> datums(entries.size(), geo::Datum::Wgs84);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CatalogueEntry& e = entries[i];
        if (e.id == 0 || !e.isTrack)
            continue;
        if ((filter.since || filter.until) && e.day == 0)
            continue;
        if ((filter.since && e.day < *filter.since) || (filter.until && e.day > *filter.until))
            continue;
        if (!filter.near && !filter.within) {
            match[i] = true;
            continue;
        }
        if (datumOf)
            datums[i] = datumOf(e);
        anyTokyo = anyTokyo || datums[i] == geo::Datum::Tokyo;
        candidates.emplace(e.id, i);
    }
    if (candidates.empty())
        return match;

    // PROJ is loaded only once a candidate line needs its geodesics.
    Geodesics geodesics;
    std::optional<geo::DatumShift> tokyo;
    if (anyTokyo) {
        Result<geo::DatumShift> shift = geo::DatumShift::Create(geo::Datum::Tokyo);
        if (!shift) {
            error = shift.Failure().message;
            return std::nullopt;
        }
        tokyo = std::move(shift).Value();
    }
    const double margin = anyTokyo ? kTokyoShiftBoundUnits : 0;
    // Each filter given finds its own candidates (bit 1: near the place, bit 2: in the box); with
    // both, a track must have a piece that is near and one (maybe another) in the box.
    std::unordered_map<std::int64_t, int> met;
    const int wanted = (filter.near ? 1 : 0) | (filter.within ? 2 : 0);
    std::vector<UnitBox> boxes[3];
    if (filter.near)
        boxes[1] = CandidateBoxes(*filter.near, margin);
    if (filter.within)
        boxes[2] = CandidateBoxes(*filter.within, margin);
    // Decides on a piece's points for one filter; false when PROJ was needed and failed.
    Polyline line;  // the piece decided on (its storage kept from piece to piece)
    const auto decide = [&](std::int64_t row, std::size_t entry, std::string_view blob, int bit) {
        int& got = met[row];
        if (got & bit)
            return true;
        const bool shifted = datums[entry] == geo::Datum::Tokyo;
        DecodePointsInto(blob, shifted ? &*tokyo : nullptr, line);
        if (bit == 1 ? PolylineNear(geodesics, line, *filter.near) : PolylineInBox(line, *filter.within))
            got |= bit;
        if (!geodesics.Error().empty()) {
            error = geodesics.Error();
            return false;
        }
        return true;
    };

    // Files read for this run only (the file could not take them): their pieces in memory.
    for (const auto& [row, entry] : candidates) {
        // (A row of another Catalogue's run is no row of this one.)
        if (row > 0 || static_cast<std::size_t>(-1 - row) >= pending.size())
            continue;
        const ReadFile& file = pending[static_cast<std::size_t>(-1 - row)];
        for (const int bit : {1, 2}) {
            if (!(wanted & bit))
                continue;
            for (const Piece& piece : file.pieces) {
                const bool reached =
                    std::any_of(boxes[bit].begin(), boxes[bit].end(), [&](const UnitBox& b) { return Overlap(piece.box, b); });
                if (reached && !decide(row, entry, piece.blob, bit))
                    return std::nullopt;
            }
        }
    }

    if (auto f = Exec(db, "BEGIN")) {
        failure = *f;
        return std::nullopt;
    }
    // Every box the R*Tree gives has its piece, whose points it holds; a box without its piece,
    // or away from its points, is damage that would hide a track: the file is made anew. (The
    // points are read, and checked against the box, only for a piece decided on: a track found
    // already, or a piece whose lines keep clear of the place, is hidden by nothing.)
    // The boxes first; a piece's points (and circles) are read only for a track not yet decided.
    Statement query(db, "SELECT id, south, north, west, east FROM piece_boxes "
                        "WHERE south <= ?1 AND north >= ?2 AND west <= ?3 AND east >= ?4");
    Statement pieceOf(db, "SELECT points, circles FROM pieces WHERE id = ?1");
    if (!query.Ok() || !pieceOf.Ok()) {
        failure = {sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
        return std::nullopt;
    }
    std::vector<std::size_t> lineNumbers;  // of a piece of long lines: those to decide on
    std::string chosen;                    // their points
    const auto column = [](const Statement& s, int c) {
        const void* data = sqlite3_column_blob(s.get(), c);
        return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(s.get(), c)))
                    : std::string_view();
    };
    for (const int bit : {1, 2}) {
        if (!(wanted & bit))
            continue;
        for (const UnitBox& box : boxes[bit]) {
            query.Bind(1, box.north).Bind(2, box.south).Bind(3, box.east).Bind(4, box.west);
            int rc;
            while ((rc = query.Step()) == SQLITE_ROW) {
                const std::int64_t row = query.Int(0) >> kPieceBits;
                const auto c = candidates.find(row);
                if (c == candidates.end())
                    continue;
                if (const auto m = met.find(row); m != met.end() && (m->second & bit))
                    continue;
                pieceOf.Bind(1, query.Int(0));
                const int found = pieceOf.Step();
                if (found != SQLITE_ROW) {
                    failure = found == SQLITE_DONE ? SqlFailure{SQLITE_CORRUPT, "a piece of the search index is missing"}
                                                   : pieceOf.Failure();
                    return std::nullopt;
                }
                // A piece of long lines whose great circles all keep clear of the place (taken as
                // recorded: not for a track in the Tokyo datum, whose lines the shift moves) is
                // passed over; a piece decided on must hold its points within its box.
                // Of a piece not passed over, only the lines whose own circle does not keep clear.
                const std::string_view blob = column(pieceOf, 0);
                std::string_view lines = blob;
                bool passed = false;
                if (bit == 1 && datums[c->second] != geo::Datum::Tokyo && !pieceOf.IsNull(1)) {
                    std::optional<LineCircles> circles = LineCircles::FromBytes(column(pieceOf, 1), false);
                    passed = circles && CirclesMiss(geodesics, *circles, *filter.near);
                    if (circles && !passed)
                        circles = LineCircles::FromBytes(column(pieceOf, 1));
                    if (circles && !passed && circles->poles.size() * 16 == blob.size()) {
                        LinesNotClear(geodesics, *circles, *filter.near, lineNumbers);
                        passed = lineNumbers.empty();
                        chosen.clear();
                        for (const std::size_t i : lineNumbers)
                            chosen.append(blob.substr(16 * i, 16));
                        lines = chosen;
                    }
                }
                if (!passed && !BoxHoldsPoints(blob, UnitBox{query.Int(1), query.Int(3), query.Int(2), query.Int(4)})) {
                    failure = {SQLITE_CORRUPT, "a box of the search index is not its piece's"};
                    return std::nullopt;
                }
                const bool decided = passed || decide(row, c->second, lines, bit);
                pieceOf.Reset();
                if (!decided)
                    return std::nullopt;
            }
            if (rc != SQLITE_DONE) {
                failure = query.Failure();
                return std::nullopt;
            }
            query.Reset();
        }
    }
    Exec(db, "COMMIT");
    for (const auto& [row, got] : met) {
        if (got == wanted)
            match[candidates[row]] = true;
    }
    return match;
}

bool Catalogue::Impl::Lines(const std::vector<CatalogueEntry>& entries, const DatumOf& datumOf,
                            const PieceVisitor& visit, SqlFailure& failure, std::string& error)
{
    std::optional<geo::DatumShift> tokyo;
    const auto shiftOf = [&](const CatalogueEntry& e) -> const geo::DatumShift* {
        if (!datumOf || datumOf(e) != geo::Datum::Tokyo)
            return nullptr;
        if (!tokyo) {
            Result<geo::DatumShift> shift = geo::DatumShift::Create(geo::Datum::Tokyo);
            if (!shift) {
                error = shift.Failure().message;
                return nullptr;
            }
            tokyo = std::move(shift).Value();
        }
        return &*tokyo;
    };
    if (auto f = Exec(db, "BEGIN")) {
        failure = *f;
        return false;
    }
    Statement query(db, "SELECT points FROM pieces WHERE id >= ?1 AND id < ?2 ORDER BY id");
    if (!query.Ok()) {
        failure = {sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
        return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CatalogueEntry& e = entries[i];
        if (e.id == 0 || !e.isTrack)
            continue;
        const geo::DatumShift* shift = shiftOf(e);
        if (!error.empty())
            return false;
        if (e.id < 0) {
            const std::size_t k = static_cast<std::size_t>(-1 - e.id);
            if (k < pending.size())
                for (const Piece& piece : pending[k].pieces)
                    visit(i, DecodePoints(piece.blob, shift));
            continue;
        }
        query.Bind(1, e.id << kPieceBits).Bind(2, (e.id + 1) << kPieceBits);
        int rc;
        while ((rc = query.Step()) == SQLITE_ROW)
            visit(i, DecodePoints(query.Blob(0), shift));
        if (rc != SQLITE_DONE) {
            failure = query.Failure();
            return false;
        }
        query.Reset();
    }
    Exec(db, "COMMIT");
    return true;
}

Result<void> Catalogue::Lines(const std::vector<CatalogueEntry>& entries, const DatumOf& datumOf,
                              const PieceVisitor& visit)
{
    if (impl_->db == nullptr)
        return Error{"the catalogue is not open"};
    std::string error;
    SqlFailure failure;
    if (impl_->Lines(entries, datumOf, visit, failure, error))
        return {};
    Exec(impl_->db, "ROLLBACK");
    if (!error.empty())
        return Error{error};
    if (Broken(failure.code)) {
        impl_->Rebuild(failure);
        ++impl_->generation;
        return Error{kRebuiltMessage};
    }
    return Error{"the catalogue: " + failure.message};
}

Catalogue::Catalogue(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Catalogue::Catalogue(Catalogue&&) noexcept = default;
Catalogue& Catalogue::operator=(Catalogue&&) noexcept = default;
Catalogue::~Catalogue() = default;

std::string Catalogue::DefaultPath()
{
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        base = cache;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        base = std::string(home) + "/.cache";
    else
        return {};
    return base + "/zelm/catalogue.sqlite";
}

Catalogue Catalogue::Open(const std::string& path, int busyMs)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->busyMs = busyMs;
    if (path.empty()) {
        impl->OpenInMemory({SQLITE_CANTOPEN, "no cache folder"});
        return Catalogue(std::move(impl));
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (auto failure = impl->TryOpen(path)) {
        if (Broken(failure->code))
            impl->Rebuild(*failure);
        else
            impl->OpenInMemory(*failure);
    }
    return Catalogue(std::move(impl));
}

Result<std::vector<CatalogueEntry>> Catalogue::Update(const InputFiles& inputs, UpdateReport* report,
                                                      const UpdateProgress& progress, const UpdateSettled& settled)
{
    UpdateReport local;
    UpdateReport& r = report ? *report : local;
    const int generation = impl_->generation;
    const UpdateSettled none;
    return impl_->Retrying<std::vector<CatalogueEntry>>([&](SqlFailure& failure) {
        return impl_->Update(inputs, r, progress, impl_->generation == generation ? settled : none, failure);
    });
}

Result<std::vector<bool>> Catalogue::Search(const std::vector<CatalogueEntry>& entries, const SearchFilter& filter,
                                            const DatumOf& datumOf)
{
    // Not retried as an update is: the entries name rows of the file as it was. A catalogue found
    // broken here is made anew and the caller told, to update and search again.
    if (impl_->db == nullptr)
        return Error{"the catalogue is not open"};
    std::string error;
    SqlFailure failure;
    std::optional<std::vector<bool>> match = impl_->Search(entries, filter, datumOf, failure, error);
    if (match)
        return std::move(*match);
    Exec(impl_->db, "ROLLBACK");
    if (!error.empty())
        return Error{error};
    if (Broken(failure.code)) {
        impl_->Rebuild(failure);
        ++impl_->generation;
        return Error{kRebuiltMessage};
    }
    return Error{"the catalogue: " + failure.message};
}

int Catalogue::Generation() const { return impl_->generation; }

Result<CatalogueTrack> Catalogue::Track(std::int64_t id)
{
    if (id < 0) {
        // A file read for this run only, as its row would give it.
        const std::size_t k = static_cast<std::size_t>(-1 - id);
        if (k >= impl_->pending.size() || !impl_->pending[k].isTrack)
            return Error{"no such track in the catalogue"};
        const ReadFile& f = impl_->pending[k];
        CatalogueTrack t;
        t.id = id;
        t.path = f.key;
        t.name = f.name;
        if (!f.recorded.empty()) {
            track::RecordedTime time;
            if (std::sscanf(f.recorded.c_str(), "%d-%d-%d %d:%d:%d", &time.year, &time.month, &time.day, &time.hour,
                            &time.minute, &time.second) == 6)
                t.time = time;
            t.day = f.day;
        }
        t.points = f.stats.points;
        t.leftOut = f.stats.leftOut;
        t.noFix = f.stats.noFix;
        t.missing = f.missing;
        t.lengthMetres = f.stats.lengthMetres;
        t.measured = f.stats.measured;
        if (const auto& b = f.stats.bounds)
            t.bounds = UnitBox{std::llround(b->min.latitude * 28800), std::llround(b->min.longitude * 28800),
                               std::llround(b->max.latitude * 28800), std::llround(b->max.longitude * 28800)};
        t.contentKey = f.contentKey;
        t.simplified = DecodePoints(f.simplified, nullptr);
        return t;
    }
    Statement s(impl_->db, "SELECT path, name, recorded, points, left_out, no_fix, missing, length_m, measured, "
                           "south, west, north, east, content_key, simplified FROM files WHERE id = ?1 AND is_track");
    if (!s.Ok())
        return Error{s.Failure().message};
    s.Bind(1, id);
    const int rc = s.Step();
    if (rc == SQLITE_DONE)
        return Error{"no such track in the catalogue"};
    if (rc != SQLITE_ROW)
        return Error{s.Failure().message};
    CatalogueTrack t;
    t.id = id;
    t.path = s.Blob(0);
    t.name = s.Blob(1);
    if (!s.IsNull(2)) {
        track::RecordedTime time;
        if (std::sscanf(s.Blob(2).c_str(), "%d-%d-%d %d:%d:%d", &time.year, &time.month, &time.day, &time.hour,
                        &time.minute, &time.second) == 6) {
            t.time = time;
            t.day = time.year * 10000 + time.month * 100 + time.day;
        }
    }
    t.points = static_cast<std::uint32_t>(s.Int(3));
    t.leftOut = static_cast<std::uint32_t>(s.Int(4));
    t.noFix = static_cast<std::uint32_t>(s.Int(5));
    t.missing = static_cast<std::uint32_t>(s.Int(6));
    t.lengthMetres = s.Real(7);
    t.measured = s.Int(8) != 0;
    if (!s.IsNull(9))
        t.bounds = UnitBox{s.Int(9), s.Int(10), s.Int(11), s.Int(12)};
    t.contentKey = s.Blob(13);
    t.simplified = DecodePoints(s.Blob(14), nullptr);
    return t;
}

const std::vector<std::string>& Catalogue::Notes() const { return impl_->notes; }
bool Catalogue::InMemory() const { return impl_->inMemory; }
const std::string& Catalogue::Path() const { return impl_->path; }

std::optional<int> ParseDay(std::string_view text)
{
    int y = 0, m = 0, d = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    }
    y = std::atoi(std::string(text.substr(0, 4)).c_str());
    m = std::atoi(std::string(text.substr(5, 2)).c_str());
    d = std::atoi(std::string(text.substr(8, 2)).c_str());
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1])
        return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap)
        return std::nullopt;
    return y * 10000 + m * 100 + d;
}

std::optional<int> ParseDayBound(std::string_view text, bool last)
{
    // The figures, split at any of the separators people use.
    std::vector<int> figures;
    std::string digits;
    const auto endFigure = [&] {
        // A year of four figures, a month and a day of one or two; one sign between them.
        if (digits.empty())
            return false;
        if (figures.empty() ? digits.size() != 4 : digits.size() > 2)
            return false;
        figures.push_back(std::atoi(digits.c_str()));
        digits.clear();
        return true;
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            ++i;
            continue;
        }
        if (!endFigure())
            return std::nullopt;
        bool known = false;
        for (const std::string_view sign : {"-", "/", ".", " ", "年", "月", "日"}) {
            if (text.substr(i, sign.size()) == sign) {
                i += sign.size();
                known = true;
                break;
            }
        }
        if (!known)
            return std::nullopt;
    }
    if ((!digits.empty() && !endFigure()) || figures.empty() || figures.size() > 3 || figures[0] < 1)
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = figures[0];
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int m = figures.size() > 1 ? figures[1] : (last ? 12 : 1);
    if (m < 1 || m > 12)
        return std::nullopt;
    const int monthDays = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    const int d = figures.size() > 2 ? figures[2] : (last ? monthDays : 1);
    if (d < 1 || d > monthDays)
        return std::nullopt;
    return y * 10000 + m * 100 + d;
}

}  // namespace zelm::catalogue
