// The catalogue kept in a file: searches against a brute force over the files themselves, files
// changed, removed and added, a broken catalogue, and two processes at once.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "catalogue/sha256.h"
#include "geo/proj_api.h"
#include "geo/track_shape.h"
#include "tests/support/test_files.h"
#include "track/track.h"

namespace zelm::catalogue {
namespace {

using test::TempDir;
using test::TrackBytes;

const geo::ProjApi& Proj() { return **geo::ProjApi::Load(); }

// Runs SQL on the database file at `path` with SQLite's own API; the first column of the last row
// it gives (0 when none), or -1 when it fails.
std::int64_t Sql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        value = 0;
        const auto row = [](void* out, int n, char** values, char**) {
            *static_cast<std::int64_t*>(out) = n > 0 && values[0] ? std::atoll(values[0]) : 0;
            return 0;
        };
        if (sqlite3_exec(db, sql.c_str(), row, &value, nullptr) != SQLITE_OK)
            value = -1;
    }
    sqlite3_close(db);
    return value;
}

geo::Position Towards(const geo::Position& from, double azimuth, double metres)
{
    double lat = 0, lon = 0;
    Proj().geodDirect(&Proj().wgs84, from.latitude, from.longitude, azimuth, metres, &lat, &lon, nullptr);
    return {lat, lon};
}

double Metres(const geo::Position& a, const geo::Position& b)
{
    double m = 0;
    Proj().geodInverse(&Proj().wgs84, a.latitude, a.longitude, b.latitude, b.longitude, &m, nullptr, nullptr);
    return m;
}

// The brute force: the track read from its file, placed as every format places it (datum, gaps),
// each line walked in steps of at most a metre (at most 2,000 steps).
bool BruteNear(const std::string& path, const NearPlace& near, geo::Datum datum)
{
    const track::Track t = track::ReadTrack(path);
    if (!t.Listed())
        return false;
    std::optional<geo::DatumShift> shift;
    if (datum == geo::Datum::Tokyo)
        shift = std::move(geo::DatumShift::Create(geo::Datum::Tokyo)).Value();
    geo::TrackShape shape(shift ? &*shift : nullptr, false);
    std::optional<geo::Position> previous;
    for (std::uint32_t i = 0; i < t.records.size(); ++i) {
        const geo::PlacedPoint p = shape.Place(t.records[i], t.Kind(i));
        if (!p.isPlace) {
            previous.reset();
            continue;
        }
        if (Metres(near.place, p.position) <= near.metres)
            return true;
        if (previous && !p.startsSegment) {
            double length = 0, azimuth = 0;
            Proj().geodInverse(&Proj().wgs84, previous->latitude, previous->longitude, p.position.latitude,
                               p.position.longitude, &length, &azimuth, nullptr);
            // Not a step can come nearer than the ends by more than half a step: the walk only
            // for lines whose ends are within reach.
            if (Metres(near.place, *previous) - length <= near.metres) {
                const int steps = static_cast<int>(std::min(2000.0, std::max(1.0, length)));
                for (int k = 1; k < steps; ++k) {
                    if (Metres(near.place, Towards(*previous, azimuth, length * k / steps)) <= near.metres)
                        return true;
                }
            }
        }
        previous = p.position;
    }
    return false;
}

bool BruteWithin(const std::string& path, const LatLonBox& box)
{
    const track::Track t = track::ReadTrack(path);
    if (!t.Listed())
        return false;
    geo::TrackShape shape(nullptr, false);
    geo::Position previous;
    bool hasPrevious = false;
    for (std::uint32_t i = 0; i < t.records.size(); ++i) {
        const geo::PlacedPoint p = shape.Place(t.records[i], t.Kind(i));
        if (!p.isPlace) {
            hasPrevious = false;
            continue;
        }
        if (InBox(box, p.position))
            return true;
        // The line straight in degrees, walked in steps of a quarter of a unit.
        if (hasPrevious && !p.startsSegment) {
            const double units = 28800 * std::max(std::abs(p.position.latitude - previous.latitude),
                                                  std::abs(p.position.longitude - previous.longitude));
            const int steps = static_cast<int>(std::min(100000.0, 4 * units + 1));
            for (int k = 1; k < steps; ++k) {
                const double f = static_cast<double>(k) / steps;
                const geo::Position x{previous.latitude + f * (p.position.latitude - previous.latitude),
                                      previous.longitude + f * (p.position.longitude - previous.longitude)};
                if (InBox(box, x))
                    return true;
            }
        }
        previous = p.position;
        hasPrevious = true;
    }
    return false;
}

int BruteDay(const std::string& path)
{
    const track::Track t = track::ReadTrack(path);
    return t.Listed() && t.time ? t.time->year * 10000 + t.time->month * 100 + t.time->day : 0;
}

const geo::Position kPlace{38.2601, 140.8824};

SearchFilter NearFilter(const NearPlace& near)
{
    SearchFilter filter;
    filter.near = near;
    return filter;
}

TrackBytes Walk(const std::vector<geo::Position>& points, int day = 3)
{
    TrackBytes bytes;
    bytes.DateTime(2026, 10, day, 9, 15, 42).Name("walk");
    for (const geo::Position& p : points)
        bytes.PointAt(p.latitude, p.longitude);
    return bytes.CountRecords();
}

// An archive of tracks that make the cases: written into a folder, with sub-folders.
struct Archive {
    TempDir dir;
    std::map<std::string, std::string> files;  // name -> path

    void Add(const std::string& name, const TrackBytes& bytes)
    {
        std::filesystem::create_directories((dir.Path() / name).parent_path());
        files[name] = dir.Write(name, bytes.Bytes());
    }

    Archive()
    {
        const double r = 100;
        Add("2026/inside.trc", Walk({Towards(kPlace, 45, 0.5 * r), Towards(kPlace, 45, 5000)}, 1));
        Add("2026/crossing.trc", Walk({Towards(kPlace, 270, 2000), Towards(kPlace, 90, 2000)}, 2));
        Add("2026/at-0.7.trc", Walk({Towards(Towards(kPlace, 0, 0.7 * r), 270, 900), Towards(Towards(kPlace, 0, 0.7 * r), 90, 900)}, 3));
        Add("2026/at-1.3.trc", Walk({Towards(Towards(kPlace, 0, 1.3 * r), 270, 900), Towards(Towards(kPlace, 0, 1.3 * r), 90, 900)}, 4));
        std::vector<geo::Position> ring;
        for (int k = 0; k <= 36; ++k)
            ring.push_back(Towards(kPlace, 10.0 * k, 1.5 * r));
        Add("2026/ring.trc", Walk(ring, 5));
        Add("2025/one-point.trc", Walk({Towards(kPlace, 120, 30)}, 6));
        Add("2025/one-point-far.trc", Walk({Towards(kPlace, 120, 3000)}, 7));
        // The line across the place is broken by a record without a fix, then by one off the Earth.
        TrackBytes gap = Walk({Towards(kPlace, 270, 2000)}, 8);
        gap.Point(0, 0).PointAt(Towards(kPlace, 90, 2000).latitude, Towards(kPlace, 90, 2000).longitude);
        gap.Point(0xFFFFFF, 0xFFFFFF).PointAt(Towards(kPlace, 270, 2000).latitude, Towards(kPlace, 270, 2000).longitude);
        Add("2025/gaps.trc", gap.CountRecords());
        // 65,535 points weaving from 3 km north to 3 km south, passing the place once, half way.
        TrackBytes big;
        big.DateTime(2026, 10, 31, 23, 59, 59).Name("big");
        const geo::Position start = Towards(kPlace, 0, 3000);
        for (int i = 0; i < 65535; ++i) {
            const double t = i / 65534.0;
            big.PointAt(start.latitude - t * 0.054, start.longitude + 0.02 * std::sin(t * 20) * std::abs(t - 0.5));
        }
        Add("2025/big.trc", big.CountRecords());
        Add("2024/far-away.trc", Walk({{43.06, 141.35}, {43.07, 141.36}}, 9));
        Add("2024/no-date.trc", TrackBytes().Name("x").PointAt(kPlace.latitude, kPlace.longitude).CountRecords());
        Add("notes.txt", TrackBytes().Signature("NOTATRAC"));
        // A track in the Tokyo datum would be 400 m off as recorded.
        const geo::Position shifted{kPlace.latitude - 0.00322, kPlace.longitude + 0.00323};
        Add("2024/tokyo.trc", Walk({shifted}, 10));
    }
};

struct Scene {
    Archive archive;
    TempDir cache;
    std::string Path() const { return (cache.Path() / "catalogue.sqlite").string(); }
};

std::vector<std::string> Matching(Catalogue& catalogue, const InputFiles& inputs, const SearchFilter& filter,
                                  geo::Datum datum = geo::Datum::Wgs84)
{
    Result<std::vector<CatalogueEntry>> entries = catalogue.Update(inputs);
    EXPECT_TRUE(entries.Ok()) << entries.Failure().message;
    if (!entries)
        return {};
    Result<std::vector<bool>> match = catalogue.Search(*entries, filter, [datum](const CatalogueEntry&) { return datum; });
    EXPECT_TRUE(match.Ok()) << match.Failure().message;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        if (match && (*match)[i])
            out.push_back(inputs.files[i].path);
    }
    return out;
}

std::vector<std::string> BruteMatching(const InputFiles& inputs, const std::function<bool(const std::string&)>& test)
{
    std::vector<std::string> out;
    for (const FileEntry& f : inputs.files) {
        if (test(f.path))
            out.push_back(f.path);
    }
    return out;
}

std::vector<std::string> Names(const Archive& archive, const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& p : paths) {
        for (const auto& [name, path] : archive.files) {
            if (path == p)
                names.push_back(name);
        }
    }
    return names;
}

TEST(Catalogue, SearchesByPlaceAgreeWithABruteForceOverTheFiles)
{
    Scene s;
    const InputFiles inputs = ListInputs({s.archive.dir.Path().string()});
    ASSERT_EQ(inputs.files.size(), s.archive.files.size());
    Catalogue catalogue = Catalogue::Open(s.Path());
    EXPECT_TRUE(catalogue.Notes().empty());
    const std::vector<std::string> hundred = Matching(catalogue, inputs, NearFilter({kPlace, 100}));
    EXPECT_EQ(Names(s.archive, hundred),
              (std::vector<std::string>{"2024/no-date.trc", "2025/big.trc", "2025/one-point.trc", "2026/at-0.7.trc",
                                        "2026/crossing.trc", "2026/inside.trc"}));
    struct Case {
        geo::Position place;
        double metres;
        geo::Datum datum;
    };
    const Case cases[] = {
        {kPlace, 100, geo::Datum::Wgs84},  {kPlace, 140, geo::Datum::Wgs84},  {kPlace, 160, geo::Datum::Wgs84},
        {kPlace, 10, geo::Datum::Wgs84},   {kPlace, 2500, geo::Datum::Wgs84}, {kPlace, 100, geo::Datum::Tokyo},
        {Towards(kPlace, 90, 1000), 50, geo::Datum::Wgs84}, {{43.065, 141.355}, 1000, geo::Datum::Wgs84},
        {{10, 10}, 100000, geo::Datum::Wgs84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.place.latitude) + "," + std::to_string(c.place.longitude) + " " +
                     std::to_string(c.metres) + (c.datum == geo::Datum::Tokyo ? " tokyo" : ""));
        const NearPlace near{c.place, c.metres};
        EXPECT_EQ(Matching(catalogue, inputs, NearFilter(near), c.datum),
                  BruteMatching(inputs, [&](const std::string& p) { return BruteNear(p, near, c.datum); }));
    }
    // The track recorded in the Tokyo datum is found there only when taken in that datum.
    const std::vector<std::string> tokyo = Matching(catalogue, inputs, NearFilter({kPlace, 100}), geo::Datum::Tokyo);
    EXPECT_NE(std::find(tokyo.begin(), tokyo.end(), s.archive.files["2024/tokyo.trc"]), tokyo.end());
    EXPECT_EQ(std::find(hundred.begin(), hundred.end(), s.archive.files["2024/tokyo.trc"]), hundred.end());
}

TEST(Catalogue, SearchesByBoxAndDateAgreeWithABruteForceOverTheFiles)
{
    Scene s;
    const InputFiles inputs = ListInputs({s.archive.dir.Path().string()});
    Catalogue catalogue = Catalogue::Open(s.Path());
    const double u = 1 / 28800.0;
    const geo::Position onePoint = Towards(kPlace, 120, 30);
    // The one-point track's position as stored, to put a box's edge on it exactly.
    const double lat = std::round(onePoint.latitude * 28800) / 28800, lon = std::round(onePoint.longitude * 28800) / 28800;
    const LatLonBox boxes[] = {
        {38.0, 140.0, 38.5, 141.0},
        {lat, lon, lat + 0.01, lon + 0.01},            // the corner on the point
        {lat + u, lon, lat + 0.01, lon + 0.01},        // a unit north of it
        {kPlace.latitude - 0.0001, kPlace.longitude - 0.0001, kPlace.latitude + 0.0001, kPlace.longitude + 0.0001},
        {43, 141, 44, 142},
        {0, 0, 1, 1},
    };
    for (const LatLonBox& box : boxes) {
        SCOPED_TRACE(std::to_string(box.south) + "," + std::to_string(box.west) + "," + std::to_string(box.north) + "," +
                     std::to_string(box.east));
        SearchFilter filter;
        filter.within = box;
        EXPECT_EQ(Matching(catalogue, inputs, filter),
                  BruteMatching(inputs, [&](const std::string& p) { return BruteWithin(p, box); }));
    }
    // Dates at the edges of a range: the first and last days are in it.
    const struct {
        std::optional<int> since, until;
    } ranges[] = {{20261003, 20261003}, {20261002, std::nullopt}, {std::nullopt, 20261002},
                  {20261031, 20261031}, {20261101, std::nullopt}, {19000101, 29991231}};
    for (const auto& range : ranges) {
        SearchFilter filter;
        filter.since = range.since;
        filter.until = range.until;
        SCOPED_TRACE(std::to_string(range.since.value_or(0)) + "-" + std::to_string(range.until.value_or(0)));
        EXPECT_EQ(Matching(catalogue, inputs, filter), BruteMatching(inputs, [&](const std::string& p) {
                      const int day = BruteDay(p);
                      return day != 0 && day >= range.since.value_or(0) && day <= range.until.value_or(99999999);
                  }));
    }
    // Both at once: near the place and in October 2026 up to the 3rd.
    SearchFilter both;
    both.near = NearPlace{kPlace, 100};
    both.since = 20261001;
    both.until = 20261003;
    EXPECT_EQ(Names(s.archive, Matching(catalogue, inputs, both)),
              (std::vector<std::string>{"2026/at-0.7.trc", "2026/crossing.trc", "2026/inside.trc"}));
}

TEST(Catalogue, OnlyNewAndChangedFilesAreReadAgainAndRemovedOnesLeave)
{
    Scene s;
    const std::string folder = s.archive.dir.Path().string();
    Catalogue catalogue = Catalogue::Open(s.Path());
    UpdateReport first;
    ASSERT_TRUE(catalogue.Update(ListInputs({folder}), &first).Ok());
    EXPECT_EQ(first.read, s.archive.files.size() - 1);  // notes.txt is no track
    EXPECT_EQ(first.unchanged, 0u);

    UpdateReport again;
    ASSERT_TRUE(catalogue.Update(ListInputs({folder}), &again).Ok());
    EXPECT_EQ(again.read, 0u);
    EXPECT_EQ(again.opened, 0u) << "not even the file that is not a track";
    EXPECT_EQ(again.unchanged, s.archive.files.size());

    // Changed (the far track moved onto the place), removed (the crossing) and new.
    s.archive.Add("2024/far-away.trc", Walk({kPlace, Towards(kPlace, 0, 100)}, 9));
    std::filesystem::remove(s.archive.files["2026/crossing.trc"]);
    s.archive.files.erase("2026/crossing.trc");
    s.archive.Add("2026/new/here.trc", Walk({Towards(kPlace, 300, 10)}, 11));
    UpdateReport changed;
    const InputFiles inputs = ListInputs({folder});
    const std::vector<std::string> found = Matching(catalogue, inputs, NearFilter({kPlace, 100}));
    ASSERT_TRUE(catalogue.Update(inputs, &changed).Ok());
    EXPECT_EQ(changed.read, 0u) << "the search above brought it up to date";
    EXPECT_EQ(Names(s.archive, found),
              (std::vector<std::string>{"2024/far-away.trc", "2024/no-date.trc", "2025/big.trc", "2025/one-point.trc",
                                        "2026/at-0.7.trc", "2026/inside.trc", "2026/new/here.trc"}));

    // A fresh catalogue object on the same file counts what it read.
    s.archive.Add("2026/at-1.3.trc", Walk({kPlace}, 4));
    std::filesystem::remove(s.archive.files["2026/ring.trc"]);
    Catalogue reopened = Catalogue::Open(s.Path());
    UpdateReport last;
    ASSERT_TRUE(reopened.Update(ListInputs({folder}), &last).Ok());
    EXPECT_EQ(last.read, 1u);
    EXPECT_EQ(last.removed, 1u);
    EXPECT_EQ(last.opened, 1u);
}

// An update given up between two files (the window's 中止) keeps what it read: the next update
// reads only the rest, and the progress it reports counts the files to read.
TEST(Catalogue, AnUpdateStoppedHalfWayKeepsWhatItReadForTheNext)
{
    Scene s;
    const std::string folder = s.archive.dir.Path().string();
    const InputFiles inputs = ListInputs({folder});
    const std::size_t total = inputs.files.size();
    ASSERT_GT(total, 4u);
    Catalogue catalogue = Catalogue::Open(s.Path());
    std::vector<std::pair<std::size_t, std::size_t>> told;
    UpdateReport stopped;
    Result<std::vector<CatalogueEntry>> partial =
        catalogue.Update(inputs, &stopped, [&told](std::size_t done, std::size_t toRead) {
            told.emplace_back(done, toRead);
            return done < 3;
        });
    ASSERT_TRUE(partial.Ok()) << partial.Failure().message;
    ASSERT_EQ(partial->size(), total);
    EXPECT_EQ(told.size(), 4u) << "asked before each of three files read, and once more to stop";
    for (std::size_t i = 0; i < told.size(); ++i)
        EXPECT_EQ(told[i], std::make_pair(i, total));
    EXPECT_EQ(stopped.opened, 3u);
    std::size_t withRows = 0;
    for (const CatalogueEntry& e : *partial)
        withRows += e.id != 0 ? 1 : 0;
    EXPECT_LE(withRows, 3u);

    UpdateReport rest;
    Result<std::vector<CatalogueEntry>> whole = catalogue.Update(inputs, &rest);
    ASSERT_TRUE(whole.Ok());
    EXPECT_EQ(rest.unchanged, 3u);
    EXPECT_EQ(rest.opened, total - 3);
    const NearPlace near{kPlace, 100};
    EXPECT_EQ(Matching(catalogue, inputs, NearFilter(near)),
              BruteMatching(inputs, [&](const std::string& p) { return BruteNear(p, near, geo::Datum::Wgs84); }));
}

TEST(Catalogue, ACorruptOrForeignCatalogueIsMovedAsideAndMadeAnew)
{
    Scene s;
    const InputFiles inputs = ListInputs({s.archive.dir.Path().string()});
    const SearchFilter near = NearFilter({kPlace, 100});
    std::vector<std::string> expected;
    {
        Catalogue catalogue = Catalogue::Open(s.Path());
        expected = Matching(catalogue, inputs, near);
    }
    ASSERT_EQ(expected.size(), 6u);
    const auto damage = [&](const std::string& what) {
        SCOPED_TRACE(what);
        Catalogue catalogue = Catalogue::Open(s.Path());
        EXPECT_EQ(Matching(catalogue, inputs, near), expected);
        ASSERT_EQ(catalogue.Notes().size(), 1u);
        EXPECT_NE(catalogue.Notes()[0].find("moved aside"), std::string::npos) << catalogue.Notes()[0];
        EXPECT_FALSE(catalogue.InMemory());
        EXPECT_TRUE(std::filesystem::exists(s.Path() + ".broken"));
    };
    // Not a database at all.
    test::WriteTrackFile(s.Path(), std::string(8192, 'x'));
    damage("garbage");
    // A database of another program.
    std::filesystem::remove(s.Path());
    ASSERT_EQ(Sql(s.Path(), "CREATE TABLE other(x); INSERT INTO other VALUES(1);"), 0);
    damage("foreign");
    // Pages overwritten in the middle, found only when they are read.
    {
        std::fstream f(s.Path(), std::ios::in | std::ios::out | std::ios::binary);
        const auto size = std::filesystem::file_size(s.Path());
        ASSERT_GT(size, 16384u);
        for (std::uintmax_t at = 4096; at + 512 < size; at += 4096) {
            f.seekp(static_cast<std::streamoff>(at));
            f.write(std::string(512, '\x5a').data(), 512);
        }
    }
    damage("pages overwritten");
}

TEST(Catalogue, AnIndexFoundBrokenOnlyBySearchingIsMadeAnewAndTheSearchAskedAgain)
{
    Scene s;
    const InputFiles inputs = ListInputs({s.archive.dir.Path().string()});
    std::vector<std::string> expected;
    {
        Catalogue catalogue = Catalogue::Open(s.Path());
        expected = Matching(catalogue, inputs, NearFilter({kPlace, 100}));
    }
    // The R*Tree's nodes overwritten: the files' rows still read, the boxes do not.
    // Each node's count of entries set past what a node holds.
    const std::string sql = R"(UPDATE piece_boxes_node SET data = X'0000FFFF' || zeroblob(length(data) - 4);)";
    ASSERT_EQ(Sql(s.Path(), sql), 0);
    Catalogue catalogue = Catalogue::Open(s.Path());
    Result<std::vector<CatalogueEntry>> entries = catalogue.Update(inputs);
    ASSERT_TRUE(entries.Ok());
    Result<std::vector<bool>> first = catalogue.Search(*entries, NearFilter({kPlace, 100}));
    ASSERT_FALSE(first.Ok());
    EXPECT_EQ(first.Failure().message, kRebuiltMessage);
    EXPECT_EQ(catalogue.Generation(), 1);
    EXPECT_EQ(Matching(catalogue, inputs, NearFilter({kPlace, 100})), expected);
}

TEST(Catalogue, WithNoPlaceToKeepItTheCatalogueLivesInMemory)
{
    Archive archive;
    Catalogue catalogue = Catalogue::Open("/proc/self/nowhere/catalogue.sqlite");
    EXPECT_TRUE(catalogue.InMemory());
    ASSERT_EQ(catalogue.Notes().size(), 1u);
    EXPECT_EQ(Matching(catalogue, ListInputs({archive.dir.Path().string()}), NearFilter({kPlace, 100})).size(), 6u);
}

TEST(Catalogue, TwoProcessesUpdatingOneFolderAtOnceLeaveOneWholeCatalogue)
{
    Scene s;
    // More files, so that the two overlap while they write.
    for (int i = 0; i < 300; ++i)
        s.archive.Add("many/" + std::to_string(i) + ".trc",
                      Walk({Towards(kPlace, i, 200 + i), Towards(kPlace, i, 5000)}, 12));
    const std::string folder = s.archive.dir.Path().string();
    const InputFiles inputs = ListInputs({folder});
    std::vector<pid_t> children;
    for (int k = 0; k < 2; ++k) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each updates and searches a few times; any failure is its exit status.
            int status = 0;
            for (int round = 0; round < 3 && status == 0; ++round) {
                Catalogue catalogue = Catalogue::Open(s.Path());
                Result<std::vector<CatalogueEntry>> entries = catalogue.Update(ListInputs({folder}));
                if (!entries || !catalogue.Notes().empty()) {
                    // Said, so that a failure names its cause (a lock, a file taken for broken).
                    for (const std::string& note : catalogue.Notes())
                        std::fprintf(stderr, "child: %s\n", note.c_str());
                    if (!entries)
                        std::fprintf(stderr, "child: update failed: %s\n", entries.Failure().message.c_str());
                    status = 1;
                }
                else if (!catalogue.Search(*entries, NearFilter({kPlace, 100})).Ok())
                    status = 2;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    Catalogue catalogue = Catalogue::Open(s.Path());
    UpdateReport report;
    Result<std::vector<CatalogueEntry>> entries = catalogue.Update(inputs, &report);
    ASSERT_TRUE(entries.Ok());
    EXPECT_EQ(report.read, 0u) << "both processes' rows are there, once";
    EXPECT_EQ(report.unchanged, inputs.files.size());
    const NearPlace near{kPlace, 300};
    EXPECT_EQ(Matching(catalogue, inputs, NearFilter(near)),
              BruteMatching(inputs, [&](const std::string& p) { return BruteNear(p, near, geo::Datum::Wgs84); }));
    // One row per file: the R*Tree has as many pieces as the files' rows say.
    EXPECT_EQ(Sql(s.Path(), "SELECT (SELECT count(*) FROM files) = " + std::to_string(inputs.files.size()) +
                                " AND (SELECT sum(pieces) FROM files) = (SELECT count(*) FROM piece_boxes) AND "
                                "(SELECT count(*) FROM pieces) = (SELECT count(*) FROM piece_boxes)"),
              1);
}

TEST(Catalogue, ATrackRowKeepsTheSummaryAndASimplifiedLine)
{
    Scene s;
    Catalogue catalogue = Catalogue::Open(s.Path());
    const std::string big = s.archive.files["2025/big.trc"];
    Result<std::vector<CatalogueEntry>> entries = catalogue.Update(ListInputs({big}));
    ASSERT_TRUE(entries.Ok());
    ASSERT_EQ(entries->size(), 1u);
    const CatalogueEntry& entry = (*entries)[0];
    EXPECT_TRUE(entry.isTrack);
    EXPECT_EQ(entry.day, 20261031);
    EXPECT_EQ(entry.contentKey, ContentKeyOf(test::ReadFile(big)));
    Result<CatalogueTrack> row = catalogue.Track(entry.id);
    ASSERT_TRUE(row.Ok()) << row.Failure().message;
    EXPECT_EQ(row->name, "big");
    EXPECT_EQ(row->points, 65535u);
    ASSERT_TRUE(row->time.has_value());
    EXPECT_EQ(row->time->hour, 23);
    // The length is the one every format gives.
    const track::Track t = track::ReadTrack(big);
    geo::TrackShape shape;
    for (const track::TrackPoint& p : t.records)
        shape.Place(p);
    EXPECT_NEAR(row->lengthMetres, shape.Stats().lengthMetres, 1e-3);
    EXPECT_GT(row->lengthMetres, 1000);
    // The line for drawing is far shorter, and keeps both ends.
    EXPECT_LT(row->simplified.points.size(), 6000u);
    EXPECT_GT(row->simplified.points.size(), 100u);
    EXPECT_EQ(row->simplified.points.front(), geo::PositionOf(t.records.front()));
    EXPECT_EQ(row->simplified.points.back(), geo::PositionOf(t.records.back()));
}

TEST(TrackFiles, FoldersGiveTheirTrackFilesByTheirSignatureSorted)
{
    Archive archive;
    const std::string root = archive.dir.Path().string();
    archive.dir.Write("2024/renamed.dat", Walk({kPlace}).Bytes());
    archive.dir.Write("broken.trc", "TRAC1.0");
    ::symlink(root.c_str(), (archive.dir.Path() / "loop").c_str());
    const FoundTrackFiles found = TrackFilesUnder({root + "/"});
    ASSERT_EQ(found.files.size(), 13u);  // 12 tracks and the renamed one; the loop not walked
    EXPECT_EQ(found.files.front(), root + "/2024/far-away.trc");
    EXPECT_TRUE(std::is_sorted(found.files.begin(), found.files.end()));
    EXPECT_NE(std::find(found.files.begin(), found.files.end(), root + "/2024/renamed.dat"), found.files.end());
    EXPECT_EQ(found.skipped, std::vector<std::string>{root + "/broken.trc"});
}

TEST(Dates, OnlyRealDatesAreTaken)
{
    EXPECT_EQ(ParseDay("2026-10-03"), 20261003);
    EXPECT_EQ(ParseDay("2024-02-29"), 20240229);
    for (const char* bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-1-01", "20261003", "2026-10-32", ""})
        EXPECT_FALSE(ParseDay(bad).has_value()) << bad;
}

}  // namespace
}  // namespace zelm::catalogue
