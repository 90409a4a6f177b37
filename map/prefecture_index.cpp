/*
 * Answers which prefecture a point lies in and which prefectures a straight segment passes
 * through, from the prefecture outlines of an offline map. The constructor copies every ring edge,
 * tagged with its prefecture code, into a grid of kCell-degree cells and into per-row lists, both
 * stored as compressed offset arrays. Each cell no edge touches gets its prefecture fixed up front
 * by a ray cast from its middle. At returns that stored code or ray-casts over the point's row,
 * and AddLine combines At on both ends with segment tests against the edges listed in the cells
 * under the line. The rest maps names to codes, lists the folders searched for the shipped map,
 * and loads it once per process.
 */
#include "map/prefecture_index.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace zelm::map {
namespace {

// The sign of the turn a -> b -> c: positive left, negative right, 0 in line.
double Turn(double ax, double ay, double bx, double by, double cx, double cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Inclusive on both ends; used only once a point is known to be collinear with a segment, to check
// it lies within the segment's extent.
bool Between(double a, double b, double v) { return std::min(a, b) <= v && v <= std::max(a, b); }

// Whether the segments p1-p2 and q1-q2 meet, touching included.
bool Meet(double p1x, double p1y, double p2x, double p2y, double q1x, double q1y, double q2x, double q2y)
{
    const double d1 = Turn(q1x, q1y, q2x, q2y, p1x, p1y);
    const double d2 = Turn(q1x, q1y, q2x, q2y, p2x, p2y);
    const double d3 = Turn(p1x, p1y, p2x, p2y, q1x, q1y);
    const double d4 = Turn(p1x, p1y, p2x, p2y, q2x, q2y);
    // A proper crossing: each segment's ends lie strictly on opposite sides of the other's line.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    // The remaining cases are touches: an end lies on the other segment's line and within its
    // extent.
    if (d1 == 0 && Between(q1x, q2x, p1x) && Between(q1y, q2y, p1y))
        return true;
    if (d2 == 0 && Between(q1x, q2x, p2x) && Between(q1y, q2y, p2y))
        return true;
    if (d3 == 0 && Between(p1x, p2x, q1x) && Between(p1y, p2y, q1y))
        return true;
    if (d4 == 0 && Between(p1x, p2x, q2x) && Between(p1y, p2y, q2y))
        return true;
    return false;
}

}  // namespace

PrefectureIndex::PrefectureIndex(const OfflineMap& map)
{
    // Bounds of every prefecture ring, from the rings' stored boxes rather than their points.
    GeoBox box;
    for (const OfflineArea& a : map.Areas()) {
        if (a.kind != OfflineAreaKind::Prefecture)
            continue;
        // Counts prefecture areas, so a code split over two areas counts twice.
        ++count_;
        for (const OfflineRing& ring : a.rings) {
            const auto& p = ring.points;
            // j starts at the last point, so the first edge joins the last point to the first and
            // closes the ring.
            for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
                edges_.push_back({p[j].longitude, p[j].latitude, p[i].longitude, p[i].latitude,
                                  static_cast<std::uint8_t>(a.code)});
            box.Add({ring.box.south, ring.box.west});
            box.Add({ring.box.north, ring.box.east});
        }
    }
    // Without prefectures the grid keeps zero columns, which At and AddLine test before indexing.
    if (box.Empty())
        return;
    // The origin snaps down to a multiple of kCell, then moves one cell further out: a west of
    // 122.93 gives floor(1229.3) = 1229, so 122.9 - 0.1 = 122.8.
    west_ = std::floor(box.west / kCell) * kCell - kCell;
    south_ = std::floor(box.south / kCell) * kCell - kCell;
    // Two more columns leave a margin past the east edge: east 153.99 gives ceil(311.9) = 312,
    // plus 2 = 314.
    columns_ = static_cast<int>(std::ceil((box.east - west_) / kCell)) + 2;
    rows_ = static_cast<int>(std::ceil((box.north - south_) / kCell)) + 2;

    // Cells and rows of each edge, counted first, then filled (compressed rows).
    const std::size_t cells = static_cast<std::size_t>(columns_) * rows_;
    std::vector<std::uint32_t> cellCount(cells + 1, 0), rowCount(rows_ + 1, 0);
    // Visits every cell of the edge's bounding box, not just those the edge passes, so a cell's
    // list may hold edges that miss it; each row of that box is visited too.
    auto forEach = [&](const Edge& e, auto&& cell, auto&& row) {
        const int x0 = CellX(std::min(e.ax, e.bx)), x1 = CellX(std::max(e.ax, e.bx));
        const int y0 = CellY(std::min(e.ay, e.by)), y1 = CellY(std::max(e.ay, e.by));
        for (int y = y0; y <= y1; ++y) {
            row(y);
            for (int x = x0; x <= x1; ++x)
                cell(static_cast<std::size_t>(y) * columns_ + x);
        }
    };
    for (const Edge& e : edges_)
        forEach(e, [&](std::size_t c) { ++cellCount[c]; }, [&](int y) { ++rowCount[y]; });
    // Prefix sums: cell c's edges are cellEdges_[cellStart_[c]] up to cellEdges_[cellStart_[c +
    // 1]].
    cellStart_.assign(cells + 1, 0);
    for (std::size_t c = 0; c < cells; ++c)
        cellStart_[c + 1] = cellStart_[c] + cellCount[c];
    rowStart_.assign(rows_ + 1, 0);
    for (int y = 0; y < rows_; ++y)
        rowStart_[y + 1] = rowStart_[y] + rowCount[y];
    cellEdges_.resize(cellStart_.back());
    rowEdges_.resize(rowStart_.back());
    // Write cursors that start at each list's offset; the second pass fills lists in ascending
    // edge order.
    std::vector<std::uint32_t> cellFill(cellStart_.begin(), cellStart_.end() - 1);
    std::vector<std::uint32_t> rowFill(rowStart_.begin(), rowStart_.end() - 1);
    for (std::uint32_t i = 0; i < edges_.size(); ++i)
        forEach(edges_[i], [&](std::size_t c) { cellEdges_[cellFill[c]++] = i; },
                [&](int y) { rowEdges_[rowFill[y]++] = i; });

    // A cell no edge crosses lies wholly in one prefecture or none: the one at its middle.
    cellCode_.assign(cells, 0);
    for (int y = 0; y < rows_; ++y)
        for (int x = 0; x < columns_; ++x) {
            const std::size_t c = static_cast<std::size_t>(y) * columns_ + x;
            if (cellStart_[c] == cellStart_[c + 1])
                cellCode_[c] = static_cast<std::uint8_t>(
                    CodeByRay(west_ + (x + 0.5) * kCell, south_ + (y + 0.5) * kCell));
        }
}

// Clamping sends points outside the grid to its border cells, so callers filter such points first.
int PrefectureIndex::CellX(double lon) const
{
    return std::clamp(static_cast<int>(std::floor((lon - west_) / kCell)), 0, columns_ - 1);
}

int PrefectureIndex::CellY(double lat) const
{
    return std::clamp(static_cast<int>(std::floor((lat - south_) / kCell)), 0, rows_ - 1);
}

int PrefectureIndex::CodeByRay(double lon, double lat) const
{
    PrefectureSet odd;
    const int y = CellY(lat);
    // An edge crossing latitude lat is always in lat's row, so the row's list is enough for the
    // ray.
    for (std::uint32_t k = rowStart_[y]; k < rowStart_[y + 1]; ++k) {
        const Edge& e = edges_[rowEdges_[k]];
        // The half-open test counts a shared vertex once and skips horizontal edges, which also
        // keeps the division from being by zero; a crossing counts only east of lon.
        if ((e.ay > lat) != (e.by > lat) && lon < (e.bx - e.ax) * (lat - e.ay) / (e.by - e.ay) + e.ax)
            odd.flip(e.code);
    }
    // The lowest code crossed an odd number of times wins, so if outlines overlap the smaller code
    // is returned; none gives 0.
    for (int code = 1; code < 48; ++code)
        if (odd[code])
            return code;
    return 0;
}

int PrefectureIndex::At(const geo::Position& p) const
{
    // Outside the grid, or with no grid, there is no prefecture.
    if (columns_ == 0 || p.longitude < west_ || p.latitude < south_ || p.longitude >= west_ + columns_ * kCell ||
        p.latitude >= south_ + rows_ * kCell)
        return 0;
    const std::size_t c = static_cast<std::size_t>(CellY(p.latitude)) * columns_ + CellX(p.longitude);
    // A cell no edge touches has its code from construction; any other needs the exact ray cast.
    if (cellStart_[c] == cellStart_[c + 1])
        return cellCode_[c];
    return CodeByRay(p.longitude, p.latitude);
}

void PrefectureIndex::AddLine(const geo::Position& a, const geo::Position& b, PrefectureSet& into) const
{
    if (const int code = At(a))
        into.set(code);
    if (const int code = At(b))
        into.set(code);
    if (columns_ == 0)
        return;
    const double west = std::min(a.longitude, b.longitude), east = std::max(a.longitude, b.longitude);
    const double south = std::min(a.latitude, b.latitude), north = std::max(a.latitude, b.latitude);
    // The segment's box is wholly off the grid, so no edge can meet it.
    if (east < west_ || west >= west_ + columns_ * kCell || north < south_ || south >= south_ + rows_ * kCell)
        return;
    const int x0 = CellX(west), x1 = CellX(east), y0 = CellY(south), y1 = CellY(north);
    const double dx = b.longitude - a.longitude, dy = b.latitude - a.latitude;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const std::size_t c = static_cast<std::size_t>(y) * columns_ + x;
            if (cellStart_[c] == cellStart_[c + 1])
                continue;
            // Cells of the box the line misses: all four corners on one side of it.
            if (x1 > x0 && y1 > y0) {
                const double cx0 = west_ + x * kCell - a.longitude, cy0 = south_ + y * kCell - a.latitude;
                const double s1 = dx * cy0 - dy * cx0, s2 = dx * (cy0 + kCell) - dy * cx0;
                const double s3 = dx * cy0 - dy * (cx0 + kCell), s4 = dx * (cy0 + kCell) - dy * (cx0 + kCell);
                if ((s1 > 0 && s2 > 0 && s3 > 0 && s4 > 0) || (s1 < 0 && s2 < 0 && s3 < 0 && s4 < 0))
                    continue;
            }
            for (std::uint32_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) {
                const Edge& e = edges_[cellEdges_[k]];
                // A code already in the set is skipped without the segment test, since finding it
                // again changes nothing.
                if (!into[e.code] && Meet(a.longitude, a.latitude, b.longitude, b.latitude, e.ax, e.ay, e.bx, e.by))
                    into.set(e.code);
            }
        }
}

std::string Prefectures::Name(int code) const { return PrefectureName(map, code); }

std::string PrefectureName(const OfflineMap& map, int code)
{
    // Linear scan; the first prefecture area with the code gives the name.
    for (const OfflineArea& a : map.Areas())
        if (a.kind == OfflineAreaKind::Prefecture && a.code == code)
            return a.name;
    return {};
}

int PrefectureNamed(const OfflineMap& map, std::string_view typed)
{
    // ASCII spaces and tabs are trimmed before ideographic ones.
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!typed.empty() && space(typed.front()))
        typed.remove_prefix(1);
    while (!typed.empty() && space(typed.back()))
        typed.remove_suffix(1);
    // The ideographic space (U+3000) an input method types.
    constexpr std::string_view kWideSpace = "\u3000";
    while (typed.starts_with(kWideSpace))
        typed.remove_prefix(kWideSpace.size());
    while (typed.ends_with(kWideSpace))
        typed.remove_suffix(kWideSpace.size());
    if (typed.empty())
        return 0;
    for (const OfflineArea& a : map.Areas()) {
        if (a.kind != OfflineAreaKind::Prefecture)
            continue;
        const std::string_view name = a.name;
        if (typed == name)
            return a.code;
        // Strips one trailing 都, 府 or 県, so "京都" matches "京都府" and "東京" matches "東京都", while "北海道"
        // must be typed whole.
        for (const std::string_view suffix : {std::string_view("都"), std::string_view("府"), std::string_view("県")}) {
            if (name.ends_with(suffix) && name.size() > suffix.size() && typed == name.substr(0, name.size() - suffix.size()))
                return a.code;
        }
    }
    return 0;
}

std::vector<std::filesystem::path> OfflineMapFolders()
{
    std::vector<std::filesystem::path> folders;
    const auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v != nullptr ? v : "";
    };
    std::string home = env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored as if unset; with no HOME either, no user folder is
    // searched.
    if (home.empty() || home[0] != '/')
        home = env("HOME").empty() ? "" : env("HOME") + "/.local/share";
    if (!home.empty())
        folders.emplace_back(home + "/zelm/maps");
    std::string dirs = env("XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = "/usr/local/share:/usr/share";
    std::stringstream split(dirs);
    for (std::string dir; std::getline(split, dir, ':');)
        if (!dir.empty() && dir[0] == '/')
            folders.emplace_back(dir + "/zelm/maps");
    // A program run from the build tree (build/bin beside build/CMakeCache.txt).
    std::error_code error;
    // Linux-specific; if the link cannot be read, the build folder is not searched.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Two levels up from the executable: build/bin/zelm gives build.
        const std::filesystem::path build = self.parent_path().parent_path();
        if (std::filesystem::exists(build / "CMakeCache.txt", error))
            folders.push_back(build / "maps");
    }
    return folders;
}

Result<std::shared_ptr<const Prefectures>> ShippedPrefectures()
{
    // call_once makes the first caller do the search even across threads; its success or failure
    // is kept and returned to every later call.
    static std::once_flag once;
    static Result<std::shared_ptr<const Prefectures>> shipped = Error{};
    std::call_once(once, [] {
        std::error_code error;
        for (const std::filesystem::path& folder : OfflineMapFolders()) {
            const std::filesystem::path file = folder / OfflineMap::kFileName;
            // The first folder holding a regular file of that name wins.
            if (!std::filesystem::is_regular_file(file, error))
                continue;
            auto m = OfflineMap::Load(file);
            // A file that fails to load ends the search with that error; later folders are not
            // tried.
            if (!m) {
                shipped = m.Failure();
                return;
            }
            shipped = std::make_shared<const Prefectures>(std::move(m).Value(), file.string());
            return;
        }
        shipped = Error{std::string("the offline map (") + OfflineMap::kFileName + ") is in none of the maps folders"};
    });
    return shipped;
}

}  // namespace zelm::map
