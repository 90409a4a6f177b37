// The catalogue kept in a file: searches against a brute force over the files themselves, files
// changed, removed and added, a broken catalogue, and two processes at once.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <map>
#include <random>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "catalogue/content_key.h"
#include "catalogue/datum_memory.h"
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
    // The R*Tree's nodes below its root overwritten: the files' rows still read, the boxes do not.
    // Each node's count of entries set past what a node holds. (The root is left whole: the
    // checks made on opening read it.)
    const std::string sql =
        R"(UPDATE piece_boxes_node SET data = X'0000FFFF' || zeroblob(length(data) - 4) WHERE nodeno <> 1;)";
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

// Update, then search; once more when the search found the file damaged and made it anew, as
// zelm-list does. The paths that match, and what the catalogue said.
struct Answer {
    std::vector<std::string> paths;
    std::vector<std::string> notes;
    bool ok = true;
};

Answer Ask(Catalogue& catalogue, const InputFiles& inputs, const SearchFilter& filter, UpdateReport* report = nullptr)
{
    Answer answer;
    Result<std::vector<CatalogueEntry>> entries = catalogue.Update(inputs, report);
    Result<std::vector<bool>> match = Error{};
    if (entries) {
        match = catalogue.Search(*entries, filter);
        if (!match && match.Failure().message == kRebuiltMessage) {
            entries = catalogue.Update(inputs, report);
            if (entries)
                match = catalogue.Search(*entries, filter);
        }
    }
    answer.notes = catalogue.Notes();
    answer.ok = entries.Ok() && match.Ok();
    if (!answer.ok) {
        answer.notes.push_back("failed: " + (entries ? match.Failure().message : entries.Failure().message));
        return answer;
    }
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        if ((*match)[i])
            answer.paths.push_back(inputs.files[i].path);
    }
    return answer;
}

std::vector<std::string> BruteNearAll(const InputFiles& inputs, const NearPlace& near)
{
    return BruteMatching(inputs, [&](const std::string& p) { return BruteNear(p, near, geo::Datum::Wgs84); });
}

// Writes bytes over a file in place (same inode) and puts its modification time back, as a copy
// with `cp -p`, rsync or tar leaves it when the size is the same too.
void OverwriteKeepingMtime(const std::string& path, const std::string& bytes)
{
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(Catalogue, ARowMatchesItsFileOnlyWhenSizeTimesInodeAndDeviceAllDo)
{
    Scene s;
    const std::string folder = s.archive.dir.Path().string();
    {
        Catalogue catalogue = Catalogue::Open(s.Path());
        ASSERT_TRUE(catalogue.Update(ListInputs({folder})).Ok());
    }
    // The far track and the one at 1.3 r become tracks across the place, with the same size and
    // the same modification time: one overwritten in place, one replaced by another file (a new
    // inode) stamped with the old time, as `cp -p` and rsync leave it.
    const std::string far = s.archive.files["2024/far-away.trc"];
    const std::string replaced = s.archive.files["2026/at-1.3.trc"];
    const TrackBytes across = Walk({Towards(kPlace, 270, 20), Towards(kPlace, 90, 20)}, 9);
    ASSERT_EQ(across.Bytes().size(), test::ReadFile(far).size());
    OverwriteKeepingMtime(far, across.Bytes());
    {
        const TrackBytes onPlace = Walk({kPlace, Towards(kPlace, 0, 15)}, 4);
        ASSERT_EQ(onPlace.Bytes().size(), test::ReadFile(replaced).size());
        struct stat old {};
        ASSERT_EQ(::stat(replaced.c_str(), &old), 0);
        const std::string copy = s.archive.dir.Write("copy.tmp", onPlace.Bytes());
        const timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        ASSERT_EQ(::rename(copy.c_str(), replaced.c_str()), 0);
    }
    Catalogue catalogue = Catalogue::Open(s.Path());
    const InputFiles inputs = ListInputs({folder});
    UpdateReport report;
    const Answer answer = Ask(catalogue, inputs, NearFilter({kPlace, 100}), &report);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(report.read, 2u) << "both changed files read again";
    EXPECT_EQ(report.opened, 2u) << "and no other";
    EXPECT_EQ(answer.paths, BruteNearAll(inputs, {kPlace, 100}));
    EXPECT_NE(std::find(answer.paths.begin(), answer.paths.end(), far), answer.paths.end());
    EXPECT_NE(std::find(answer.paths.begin(), answer.paths.end(), replaced), answer.paths.end());
    // The content key the window remembers a datum by is the new bytes'.
    Result<std::vector<CatalogueEntry>> entries = catalogue.Update(inputs);
    ASSERT_TRUE(entries.Ok());
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        if (inputs.files[i].path == far) {
            EXPECT_EQ((*entries)[i].contentKey, ContentKeyOf(across.Bytes()));
        }
    }
    // A mode changed (the status change time moves) is read again too; nothing else is.
    ASSERT_EQ(::chmod(far.c_str(), 0600), 0);
    UpdateReport again;
    ASSERT_TRUE(catalogue.Update(ListInputs({folder}), &again).Ok());
    EXPECT_EQ(again.opened, 1u);
}

// Drops CAP_DAC_OVERRIDE (and reading past modes) from this process, so that a file's mode binds
// root too; nothing to do for another user.
bool DropFileOverride()
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `work` in a child process (whose limits and capabilities it may change) and gives back
// the text it returned; "child failed" when it did not end well.
std::string InChild(const std::function<std::string()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string text = work();
        std::size_t at = 0;
        while (at < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return text;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Each way a catalogue that exists can refuse writes, while the folder has new and changed files:
// the answer is still whole (its rows where they hold, the rest read), one note says why, and
// nothing is moved aside; once the file takes writes again, it catches up.
TEST(Catalogue, ACatalogueThatCannotBeWrittenStillAnswersAndSaysWhyOnce)
{
    struct Case {
        const char* what;
        // Makes the file refuse writes; runs the search (in a child where it changes the process).
        std::function<std::string(const std::string& path, const std::function<std::string()>& ask)> refuse;
    };
    const Case cases[] = {
        {"another program's exclusive lock past the busy timeout",
         [](const std::string& path, const std::function<std::string()>& ask) {
             sqlite3* other = nullptr;
             sqlite3_open(path.c_str(), &other);
             if (sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
                 return std::string("no lock");
             std::string text = ask();
             sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
             sqlite3_close(other);
             return text;
         }},
        {"a read-only file",
         [](const std::string& path, const std::function<std::string()>& ask) {
             ::chmod(path.c_str(), 0444);
             std::string text = InChild([&] { return DropFileOverride() ? ask() : std::string("no capability"); });
             ::chmod(path.c_str(), 0644);
             return text;
         }},
        {"a full disk (no file may grow past its size)",
         [](const std::string&, const std::function<std::string()>& ask) {
             return InChild([&] {
                 std::signal(SIGXFSZ, SIG_IGN);
                 // The shared memory (32 KiB) may be made, and a few pages of the WAL; not a batch.
                 const rlimit limit{40 << 10, 40 << 10};
                 return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? ask() : std::string("no limit");
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        const std::string folder = s.archive.dir.Path().string();
        {
            Catalogue catalogue = Catalogue::Open(s.Path());
            ASSERT_TRUE(catalogue.Update(ListInputs({folder})).Ok());
        }
        // Changed, new and removed since: 30 new tracks of 300 points (more pages than the limit
        // below lets the WAL take), some near the place.
        s.archive.Add("2024/far-away.trc", Walk({kPlace, Towards(kPlace, 0, 100)}, 9));
        for (int i = 0; i < 30; ++i) {
            std::vector<geo::Position> line;
            for (int k = 0; k < 300; ++k)
                line.push_back(Towards(kPlace, i * 12, 60 + 10 * i + 10 * k));
            s.archive.Add("new/" + std::to_string(i) + ".trc", Walk(line, 12));
        }
        std::filesystem::remove(s.archive.files["2026/crossing.trc"]);
        s.archive.files.erase("2026/crossing.trc");
        const InputFiles inputs = ListInputs({folder});
        const NearPlace near{kPlace, 250};
        const std::string expected = "ok\n" + Lines(BruteNearAll(inputs, near));
        const std::string path = s.Path();
        const auto ask = [&] {
            Catalogue catalogue = Catalogue::Open(path, 300);
            const Answer answer = Ask(catalogue, inputs, NearFilter(near));
            std::string text = answer.ok ? "ok\n" : "failed\n";
            text += Lines(answer.paths);
            text += "notes:\n" + Lines(answer.notes);
            text += catalogue.InMemory() ? "in memory\n" : "";
            return text;
        };
        const std::string text = c.refuse(path, ask);
        const std::size_t notesAt = text.find("notes:\n");
        ASSERT_NE(notesAt, std::string::npos) << text;
        EXPECT_EQ(text.substr(0, notesAt), expected);
        const std::string notes = text.substr(notesAt + 7);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;
        EXPECT_NE(notes.find("could not be updated"), std::string::npos) << notes;
        EXPECT_FALSE(std::filesystem::exists(path + ".broken"));
        // Writable again: brought up to date, without a note.
        Catalogue catalogue = Catalogue::Open(path);
        UpdateReport report;
        const Answer later = Ask(catalogue, inputs, NearFilter(near), &report);
        EXPECT_EQ(Lines(later.paths), expected.substr(3));
        EXPECT_TRUE(later.notes.empty()) << Lines(later.notes);
        EXPECT_EQ(report.read, 31u);
        EXPECT_EQ(Sql(path, "SELECT count(*) FROM files"), static_cast<std::int64_t>(inputs.files.size()));
    }
}

// Damage SQLite does not report, or reports only once it is read: each is found, the file moved
// aside and made anew, and the answer is the one the files give.
TEST(Catalogue, DamageSqliteDoesNotSeeIsFoundAndTheCatalogueMadeAnew)
{
    // The pieces near the place: their ids, for the cases that damage only those.
    const std::string nearPieces = "(SELECT id FROM piece_boxes WHERE south <= " +
                                   std::to_string(std::llround(kPlace.latitude * 28800) + 30) +
                                   " AND north >= " + std::to_string(std::llround(kPlace.latitude * 28800) - 30) +
                                   " AND west <= " + std::to_string(std::llround(kPlace.longitude * 28800) + 30) +
                                   " AND east >= " + std::to_string(std::llround(kPlace.longitude * 28800) - 30) + ")";
    struct Case {
        const char* what;
        std::string sql;
        bool freelist = false;  // the header's count of free pages set wrong as well
        NearPlace near{kPlace, 100};
    };
    const Case cases[] = {
        {"a table dropped", "DROP TABLE pieces;"},
        {"the search index dropped", "DROP TABLE piece_boxes;"},
        {"the unique index on paths gone with its table made again",
         "CREATE TABLE f2 AS SELECT * FROM files; DROP TABLE files; ALTER TABLE f2 RENAME TO files;"},
        {"an index that is not ours", "CREATE INDEX by_name ON files(name);"},
        {"rows of pieces deleted near the place", "DELETE FROM pieces WHERE id IN " + nearPieces + ";"},
        {"every box zeroed", "UPDATE piece_boxes SET south = 0, north = 0, west = 0, east = 0;"},
        {"the boxes near the place zeroed",
         "UPDATE piece_boxes SET south = 0, north = 0, west = 0, east = 0 WHERE id IN " + nearPieces + ";"},
        // Found where a search reaches them: a degree north.
        {"the boxes near the place moved a degree north",
         "UPDATE piece_boxes SET south = south + 28800, north = north + 28800 WHERE id IN " + nearPieces + ";", false,
         {{kPlace.latitude + 1, kPlace.longitude}, 5000}},
        {"every box deleted", "DELETE FROM piece_boxes;"},
        {"PRAGMA quick_check fails (free pages miscounted), a day after the last check",
         "UPDATE checks SET checked = strftime('%s', 'now') - 86400;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        const InputFiles inputs = ListInputs({s.archive.dir.Path().string()});
        {
            Catalogue catalogue = Catalogue::Open(s.Path());
            ASSERT_TRUE(catalogue.Update(inputs).Ok());
        }
        ASSERT_EQ(Sql(s.Path(), c.sql), 0);
        if (c.freelist) {
            std::fstream f(s.Path(), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(36);
            f.write("\0\0\0\5", 4);
        }
        const NearPlace& near = c.near;
        Catalogue catalogue = Catalogue::Open(s.Path());
        const Answer answer = Ask(catalogue, inputs, NearFilter(near));
        EXPECT_TRUE(answer.ok) << Lines(answer.notes);
        EXPECT_EQ(answer.paths, BruteNearAll(inputs, near));
        ASSERT_EQ(answer.notes.size(), 1u) << Lines(answer.notes);
        EXPECT_NE(answer.notes[0].find("moved aside"), std::string::npos) << answer.notes[0];
        EXPECT_TRUE(std::filesystem::exists(s.Path() + ".broken"));
        // Made anew once: the next opening finds it whole and reads nothing.
        Catalogue reopened = Catalogue::Open(s.Path());
        UpdateReport report;
        const Answer again = Ask(reopened, inputs, NearFilter(near), &report);
        EXPECT_EQ(again.paths, answer.paths);
        EXPECT_TRUE(again.notes.empty()) << Lines(again.notes);
        EXPECT_EQ(report.opened, 0u);
    }
}

TEST(Catalogue, ACatalogueOfTheVersionBeforeIsMadeAnewOnce)
{
    // 2: before `missing`; 4: long lines in pieces of like boxes, without their circles.
    for (const int version : {2, 4}) {
        SCOPED_TRACE(version);
        Scene s;
        const InputFiles inputs = ListInputs({s.archive.dir.Path().string()});
        {
            Catalogue catalogue = Catalogue::Open(s.Path());
            ASSERT_TRUE(catalogue.Update(inputs).Ok());
        }
        ASSERT_EQ(Sql(s.Path(), "PRAGMA user_version = " + std::to_string(version) + ";"), 0);
        Catalogue catalogue = Catalogue::Open(s.Path());
        ASSERT_EQ(catalogue.Notes().size(), 1u);
        EXPECT_NE(catalogue.Notes()[0].find("another version"), std::string::npos);
        EXPECT_EQ(Ask(catalogue, inputs, NearFilter({kPlace, 100})).paths, BruteNearAll(inputs, {kPlace, 100}));
        EXPECT_TRUE(Catalogue::Open(s.Path()).Notes().empty());
    }
}

// The least distance from p to the geodesic from a to b, by a ternary search of PROJ's figures along
// it to a tenth of a millimetre; INFINITY where the triangle inequality's ellipse keeps it further
// than `beyond`.
double ReferenceLineMetres(const geo::Position& p, const geo::Position& a, const geo::Position& b, double beyond)
{
    double length = 0, azimuth = 0;
    Proj().geodInverse(&Proj().wgs84, a.latitude, a.longitude, b.latitude, b.longitude, &length, &azimuth, nullptr);
    const double da = Metres(p, a), db = Metres(p, b);
    if ((da + db - length) / 2 > beyond)
        return INFINITY;
    const auto at = [&](double s) { return Metres(p, Towards(a, azimuth, s)); };
    double lo = 0, hi = length;
    while (hi - lo > 1e-4) {
        const double m1 = lo + (hi - lo) * 0.382, m2 = hi - (hi - lo) * 0.382;
        if (at(m1) < at(m2))
            hi = m2;
        else
            lo = m1;
    }
    return std::min({da, db, at((lo + hi) / 2)});
}

// A logger with a broken fix: 1,500 points scattered at random over Japan, beside a walk. Every
// piece stays within 0.1 degree but for pieces of long lines alone, which keep their great
// circles; searches anywhere, and beside the lines, agree with a reference over every line.
TEST(Catalogue, AScatteredTracksLongLinesKeepTheirCirclesAndSearchesAgreeWithAReference)
{
    TempDir dir, cache;
    const std::string path = (cache.Path() / "catalogue.sqlite").string();
    std::mt19937 random(34);
    std::uniform_real_distribution<double> unit(0, 1);
    TrackBytes scattered;
    scattered.DateTime(2003, 5, 12, 9, 0, 0).Name("scattered");
    for (int i = 0; i < 1500; ++i)
        scattered.PointAt(31 + 14 * unit(random), 129 + 17 * unit(random));
    const std::string file = dir.Write("scattered.trc", scattered.CountRecords().Bytes());
    dir.Write("walk.trc", Walk({Towards(kPlace, 0, 300), Towards(kPlace, 90, 300), Towards(kPlace, 180, 300)}).Bytes());
    // The places as stored, for the reference.
    std::vector<geo::Position> points;
    {
        const track::Track t = track::ReadTrack(file);
        for (const track::TrackPoint& p : t.records)
            points.push_back(geo::PositionOf(p));
    }
    ASSERT_EQ(points.size(), 1500u);
    const InputFiles inputs = ListInputs({dir.Path().string()});
    Catalogue catalogue = Catalogue::Open(path);
    ASSERT_TRUE(catalogue.Update(inputs).Ok());

    // The pieces as kept.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT b.south, b.north, b.west, b.east, p.points, p.circles FROM piece_boxes b "
                                     "JOIN pieces p ON p.id = b.id",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        std::size_t withCircles = 0, longLines = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 4));
            const std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 4)) / 8;
            const auto u32 = [&](std::size_t at) {
                return std::uint32_t{blob[at]} | std::uint32_t{blob[at + 1]} << 8 | std::uint32_t{blob[at + 2]} << 16 |
                       std::uint32_t{blob[at + 3]} << 24;
            };
            if (sqlite3_column_type(stmt, 5) == SQLITE_NULL) {
                // Within 0.1 degree (and the bulge of lines of a few hundred metres).
                EXPECT_LE(sqlite3_column_int64(stmt, 1) - sqlite3_column_int64(stmt, 0), 2880 + 2);
                EXPECT_LE(sqlite3_column_int64(stmt, 3) - sqlite3_column_int64(stmt, 2), 2880);
                continue;
            }
            ++withCircles;
            const std::string_view bytes(static_cast<const char*>(sqlite3_column_blob(stmt, 5)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, 5)));
            EXPECT_TRUE(LineCircles::FromBytes(bytes));
            ASSERT_EQ(n % 2, 0u);
            EXPECT_LE(n, 2 * kLongLinesPerPiece);
            for (std::size_t i = 0; i < n; i += 2) {
                // Each a line longer than 0.1 degree one way or the other, from its first point.
                const std::int64_t lat0 = u32(8 * i) & 0x7FFFFFFF, lat1 = u32(8 * i + 8) & 0x7FFFFFFF;
                const std::int64_t lon0 = u32(8 * i + 4), lon1 = u32(8 * i + 12);
                EXPECT_NE(u32(8 * i) & 0x80000000u, 0u);
                EXPECT_EQ(u32(8 * i + 8) & 0x80000000u, 0u);
                EXPECT_TRUE(std::abs(lat1 - lat0) > 2880 || std::abs(lon1 - lon0) > 2880);
                ++longLines;
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        EXPECT_GE(withCircles, 1499 / kLongLinesPerPiece);
        EXPECT_GE(longLines, 1490u) << "nearly every line of scattered points is long";
    }

    const auto reference = [&](const NearPlace& near) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (Metres(near.place, points[i]) <= near.metres)
                return true;
            if (i > 0 && ReferenceLineMetres(near.place, points[i - 1], points[i], near.metres) <= near.metres)
                return true;
        }
        return false;
    };
    int found = 0, missed = 0;
    for (int k = 0; k < 40; ++k) {
        NearPlace near;
        if (k % 2 == 0) {
            // Beside a line, half to one and a half times the radius off it.
            const std::size_t i = 1 + random() % (points.size() - 1);
            double length = 0, azimuth = 0;
            Proj().geodInverse(&Proj().wgs84, points[i - 1].latitude, points[i - 1].longitude, points[i].latitude,
                               points[i].longitude, &length, &azimuth, nullptr);
            double lat = 0, lon = 0, there = 0;
            Proj().geodDirect(&Proj().wgs84, points[i - 1].latitude, points[i - 1].longitude, azimuth,
                              length * (0.1 + 0.8 * unit(random)), &lat, &lon, &there);
            near.metres = 100;
            near.place = Towards({lat, lon}, there + (k % 4 == 0 ? 90 : -90), near.metres * (0.5 + unit(random)));
        } else {
            near.place = {31 + 14 * unit(random), 129 + 17 * unit(random)};
            near.metres = std::exp(std::log(20000.0) * unit(random));
        }
        const bool expected = reference(near);
        SCOPED_TRACE(std::to_string(near.place.latitude) + "," + std::to_string(near.place.longitude) + " within " +
                     std::to_string(near.metres));
        const std::vector<std::string> got = Matching(catalogue, inputs, NearFilter(near));
        EXPECT_EQ(std::find(got.begin(), got.end(), file) != got.end(), expected);
        (expected ? found : missed)++;
    }
    EXPECT_GE(found, 10);
    EXPECT_GE(missed, 10);
}

// Kept originals and a save's half-written files in a folder: not tracks of the archive.
TEST(TrackFiles, FoldersLeaveOutKeptOriginalsUnlessAskedAndHalfWrittenSavesAlways)
{
    TempDir dir;
    const std::string root = dir.Path().string();
    const std::string track = Walk({kPlace}).Bytes();
    for (const char* name : {"x.trc", "x.orig.trc", "x.orig-2.trc", ".x.trc.0123abcd.part", "y.ORIG.TRC",
                             "sub/z.orig-10.trc", "sub/z.trc", "origin.trc", "x.orig-0.trc", "x.orig.trc.part"}) {
        std::filesystem::create_directories((dir.Path() / name).parent_path());
        dir.Write(name, track);
    }
    const auto names = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        for (const std::string& p : paths)
            out.push_back(p.substr(root.size() + 1));
        return out;
    };
    const auto listed = [&](const WalkOptions& options) {
        std::vector<std::string> paths;
        for (const FileEntry& f : ListInputs({root}, options).files)
            paths.push_back(f.path);
        return names(paths);
    };
    const std::vector<std::string> tracks{"origin.trc", "sub/z.trc", "x.orig-0.trc", "x.orig.trc.part", "x.trc"};
    EXPECT_EQ(listed({}), tracks);
    EXPECT_EQ(names(TrackFilesUnder({root}).files), tracks);
    const std::vector<std::string> all{"origin.trc", "sub/z.orig-10.trc", "sub/z.trc", "x.orig-0.trc", "x.orig-2.trc",
                                       "x.orig.trc", "x.orig.trc.part", "x.trc", "y.ORIG.TRC"};
    EXPECT_EQ(listed({true}), all);
    EXPECT_EQ(names(TrackFilesUnder({root}, {true}).files), all);
    // Named themselves, they are taken.
    const std::vector<std::string> given{root + "/x.orig.trc", root + "/.x.trc.0123abcd.part"};
    EXPECT_EQ(TrackFilesUnder(given).files, given);
    // The catalogue of the folder holds each track once; asked for, the originals come in, and
    // leave again when not.
    TempDir cache;
    Catalogue catalogue = Catalogue::Open((cache.Path() / "catalogue.sqlite").string());
    const Answer plain = Ask(catalogue, ListInputs({root}), NearFilter({kPlace, 10}));
    EXPECT_EQ(names(plain.paths), tracks);
    EXPECT_EQ(names(Ask(catalogue, ListInputs({root}, {true}), NearFilter({kPlace, 10})).paths), all);
    UpdateReport report;
    EXPECT_EQ(names(Ask(catalogue, ListInputs({root}), NearFilter({kPlace, 10}), &report).paths), tracks);
    EXPECT_EQ(report.removed, 4u);
    EXPECT_EQ(Sql((cache.Path() / "catalogue.sqlite").string(), "SELECT count(*) FROM files"), 5);
}

// Positions near the 180th meridian (the format holds east longitudes below 180 only): searches
// from either side of it, by place and by a box across it, against a brute force with its own
// reckoning of longitudes round the Earth.
TEST(Catalogue, SearchesAcrossThe180thMeridianAgreeWithABruteForce)
{
    TempDir dir, cache;
    const std::string root = dir.Path().string();
    // The last stored longitude, 179.999965, 15 m from -179.9999 at 1 degree north; a line along
    // 179.9999 whose ends are 110 m away from 1 degree north; a line from 178.4 to 179.5.
    dir.Write("edge.trc", Walk({{1.0, 179.99997}}).Bytes());
    dir.Write("line.trc", Walk({{1.001, 179.9999}, {0.999, 179.9999}}).Bytes());
    dir.Write("pacific.trc", Walk({{0.2, 178.4}, {0.5, 179.5}}).Bytes());
    dir.Write("greenwich.trc", Walk({{51.4779, 0.00002}, {51.4780, 0.0003}}).Bytes());
    dir.Write("sendai.trc", Walk({kPlace}).Bytes());
    const InputFiles inputs = ListInputs({root});
    Catalogue catalogue = Catalogue::Open((cache.Path() / "catalogue.sqlite").string());
    const struct {
        NearPlace near;
        std::vector<std::string> expected;  // as names, checked against the brute force too
    } nears[] = {
        {{{1.0, -179.9999}, 20}, {"edge.trc"}},
        {{{1.0, -179.9999}, 25}, {"edge.trc", "line.trc"}},
        {{{1.0, -179.9999}, 10}, {}},
        {{{1.0, -179.99998}, 10}, {"edge.trc"}},
        {{{1.0, -179.99998}, 15}, {"edge.trc", "line.trc"}},
        {{{1.0, 180.0}, 5}, {"edge.trc"}},
        {{{1.0, -180.0}, 5}, {"edge.trc"}},
        {{{1.0, -179.99}, 1200}, {"edge.trc", "line.trc"}},
        {{{0.7, -179.9}, 100000}, {"edge.trc", "line.trc", "pacific.trc"}},
        {{{51.4779, -0.0001}, 15}, {"greenwich.trc"}},
        {{{51.4779, -0.001}, 10}, {}},
    };
    for (const auto& c : nears) {
        SCOPED_TRACE(std::to_string(c.near.place.latitude) + "," + std::to_string(c.near.place.longitude) + " " +
                     std::to_string(c.near.metres));
        const Answer answer = Ask(catalogue, inputs, NearFilter(c.near));
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.paths, BruteNearAll(inputs, c.near));
        std::vector<std::string> names;
        for (const std::string& p : answer.paths)
            names.push_back(p.substr(root.size() + 1));
        EXPECT_EQ(names, c.expected);
    }
    // A box whose west is east of its east goes round through 180.
    const auto bruteInBox = [](const std::string& path, const LatLonBox& box) {
        const track::Track t = track::ReadTrack(path);
        const auto in = [&](double lat, double lon) {
            if (lat < box.south || lat > box.north)
                return false;
            // A longitude from -180 to 180, where -180 and 180 are one.
            for (const double x : {lon, lon == 180 ? -180.0 : lon, lon == -180 ? 180.0 : lon}) {
                if (box.west <= box.east ? x >= box.west && x <= box.east : x >= box.west || x <= box.east)
                    return true;
            }
            return false;
        };
        for (std::size_t i = 0; i < t.records.size(); ++i) {
            const geo::Position p = geo::PositionOf(t.records[i]);
            if (in(p.latitude, p.longitude))
                return true;
            // The line straight in degrees, in a thousand steps.
            if (i > 0) {
                const geo::Position q = geo::PositionOf(t.records[i - 1]);
                for (int k = 1; k < 1000; ++k) {
                    const double f = k / 1000.0;
                    if (in(q.latitude + f * (p.latitude - q.latitude), q.longitude + f * (p.longitude - q.longitude)))
                        return true;
                }
            }
        }
        return false;
    };
    const LatLonBox boxes[] = {
        {0.9, 179.9999, 1.1, -179.9},  {0.9, 170, 1.1, -170}, {0.0, 179.5, 0.6, -179.0}, {0.9, -180, 1.1, -179},
        {0.9, 179.99999, 1.1, 180},    {51, -1, 52, 0.0001},  {51, 1, 52, -1},           {0.9, -179.9, 1.1, 179.9},
    };
    for (const LatLonBox& box : boxes) {
        SCOPED_TRACE(std::to_string(box.south) + "," + std::to_string(box.west) + "," + std::to_string(box.north) + "," +
                     std::to_string(box.east));
        SearchFilter filter;
        filter.within = box;
        const Answer answer = Ask(catalogue, inputs, filter);
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.paths, BruteMatching(inputs, [&](const std::string& p) { return bruteInBox(p, box); }));
    }
}

TEST(Dates, OnlyRealDatesAreTaken)
{
    EXPECT_EQ(ParseDay("2026-10-03"), 20261003);
    EXPECT_EQ(ParseDay("2024-02-29"), 20240229);
    for (const char* bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-1-01", "20261003", "2026-10-32", ""})
        EXPECT_FALSE(ParseDay(bad).has_value()) << bad;
}

TEST(Dates, EitherEndOfARangeIsTypedAsAYearAMonthOrADay)
{
    const struct {
        const char* typed;
        int first, last;
    } cases[] = {
        {"2003", 20030101, 20031231},       {"2003-5", 20030501, 20030531},     {"2003/02", 20030201, 20030228},
        {"2004/02", 20040201, 20040229},    {"2000-2", 20000201, 20000229},     {"1900-2", 19000201, 19000228},
        {"2003-05-12", 20030512, 20030512}, {"2003/5/12", 20030512, 20030512}, {"2003.5.12", 20030512, 20030512},
        {"2003年5月12日", 20030512, 20030512}, {"2003年5月", 20030501, 20030531}, {"1998年", 19980101, 19981231},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDayBound(c.typed, false), c.first) << c.typed;
        EXPECT_EQ(ParseDayBound(c.typed, true), c.last) << c.typed;
    }
    for (const char* bad : {"", "03", "2003-13", "2003-0", "2003-2-30", "2003-5-12-1", "20030512", "2003-05x", "平成15年",
                            "0-1-1", "2003--5"})
        EXPECT_FALSE(ParseDayBound(bad, false).has_value()) << bad;
}

TEST(ContentKey, IsTheFirstHalfOfTheSha256OfEveryByteWhereverItIsRead)
{
    // FIPS 180-2's examples: the key is the first 16 bytes of the digest in hex.
    EXPECT_EQ(ContentKeyOf("abc"), "ba7816bf8f01cfea414140de5dae2223");
    EXPECT_EQ(ContentKeyOf(""), "e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(ContentKeyOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039");
    EXPECT_EQ(ContentKeyOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67");

    // A file read as a stream has the key of its bytes, however long: the window, the catalogue and
    // zelm-list remember a datum under the same key. The last two differ only past the first MiB.
    TempDir dir;
    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string bigChanged = big;
    bigChanged.back() ^= 1;
    for (const std::string& bytes : {std::string(), std::string("abc"), std::string(65536, 'x'),
                                     std::string(65537, 'x'), big, bigChanged}) {
        const std::string path = dir.Write("file", bytes);
        EXPECT_EQ(ContentKeyOfFile(path), ContentKeyOf(bytes)) << bytes.size() << " bytes";
    }
    EXPECT_NE(ContentKeyOf(big), ContentKeyOf(bigChanged));
    EXPECT_EQ(ContentKeyOfFile((dir.Path() / "missing").string()), "");
    EXPECT_EQ(ContentKeyOfFile(dir.Path().string()), "") << "a folder has no key";
}

TEST(DatumMemory, ASaveKeepsWhatAnotherProgramRememberedMeanwhileAndItsOwnChoicesWin)
{
    TempDir dir;
    const std::string path = (dir.Path() / "share" / "zelm" / "datums").string();
    DatumMemory window(path);
    window.Load();  // nothing there yet, not even the folder
    EXPECT_EQ(window.DatumFor("aa", geo::Datum::Wgs84), geo::Datum::Wgs84);
    EXPECT_EQ(window.DatumFor("aa", geo::Datum::Tokyo), geo::Datum::Tokyo);
    ASSERT_TRUE(window.Remember("aa", geo::Datum::Tokyo));
    EXPECT_FALSE(window.Remember("aa", geo::Datum::Tokyo)) << "remembered already";
    ASSERT_TRUE(window.Save()) << "the folder is made";

    // Another program (zelm-list, a second window) remembers "bb" and changes "aa"; the window,
    // which read the file before, remembers "cc" and saves: nothing of the other's is lost, and
    // the window's own choice of "aa" stands.
    DatumMemory other(path);
    other.Load();
    EXPECT_EQ(other.Find("aa"), geo::Datum::Tokyo);
    ASSERT_TRUE(other.Remember("bb", geo::Datum::Tokyo));
    ASSERT_TRUE(other.Remember("aa", geo::Datum::Wgs84));
    ASSERT_TRUE(other.Save());
    ASSERT_TRUE(window.Remember("cc", geo::Datum::Wgs84));
    ASSERT_TRUE(window.Save());
    EXPECT_EQ(test::ReadFile(path), "aa\ttokyo\nbb\ttokyo\ncc\twgs84\n");

    // An edit's new content takes the old one's datum, once; lines that make no sense are passed over.
    test::WriteFile(path, test::ReadFile(path) + "garbage\n\tTokyo\ndd\tmars\nee\twgs84\r\n");
    DatumMemory edit(path);
    edit.Load();
    EXPECT_FALSE(edit.Find("dd").has_value());
    EXPECT_EQ(edit.Find("ee"), geo::Datum::Wgs84);
    EXPECT_TRUE(edit.Carry("bb", "bb2"));
    EXPECT_FALSE(edit.Carry("bb", "aa")) << "a content with a datum of its own keeps it";
    EXPECT_FALSE(edit.Carry("zz", "zz2")) << "nothing remembered to carry";
    ASSERT_TRUE(edit.Save());
    DatumMemory after(path);
    after.Load();
    EXPECT_EQ(after.Find("bb2"), geo::Datum::Tokyo);
    EXPECT_EQ(after.Find("aa"), geo::Datum::Tokyo);
}

}  // namespace
}  // namespace zelm::catalogue

namespace zelm::catalogue {
namespace {

// Lines() gives every point of every track from the pieces, after the datum, with the files gone
// from the disk: the prefectures of an archive are found without opening a track file again.
TEST(CatalogueLines, GivesEveryPointFromThePiecesWithTheFilesGone)
{
    test::TempDir dir, cache;
    // A long track (more than one piece) and a short one, with a point that has no fix.
    test::TrackBytes longTrack;
    longTrack.DateTime(1998, 5, 3, 9, 0, 0).Name("long");
    std::vector<geo::Position> expected;
    for (int i = 0; i < 300; ++i) {
        const geo::Position p{35.0 + i * 0.0001, 139.0 + i * 0.0002};
        longTrack.PointAt(p.latitude, p.longitude);
    }
    dir.Write("a.trc", longTrack.CountRecords().Bytes());
    dir.Write("b.trc", test::TrackBytes().Name("short").PointAt(38.0, 140.0).Point(0, 0).PointAt(38.001, 140.001)
                           .CountRecords().Bytes());
    const InputFiles inputs = ListInputs({dir.Path().string()});
    Catalogue catalogue = Catalogue::Open((cache.Path() / "catalogue.sqlite").string());
    auto entries = catalogue.Update(inputs);
    ASSERT_TRUE(entries) << entries.Failure().message;
    ASSERT_EQ(entries->size(), 2u);
    std::filesystem::remove(dir.Path() / "a.trc");
    std::filesystem::remove(dir.Path() / "b.trc");

    for (const geo::Datum datum : {geo::Datum::Wgs84, geo::Datum::Tokyo}) {
        SCOPED_TRACE(datum == geo::Datum::Tokyo ? "Tokyo" : "WGS84");
        std::vector<std::vector<geo::Position>> got(2);
        std::vector<int> pieces(2, 0);
        const auto lines = catalogue.Lines(*entries, [&](const CatalogueEntry&) { return datum; },
                                           [&](std::size_t i, const Polyline& piece) {
                                               ++pieces[i];
                                               EXPECT_TRUE(piece.starts.at(0));
                                               for (const geo::Position& p : piece.points)
                                                   if (got[i].empty() || !(got[i].back() == p))
                                                       got[i].push_back(p);
                                           });
        ASSERT_TRUE(lines) << lines.Failure().message;
        EXPECT_GT(pieces[0], 1);
        // Every point once, in order (pieces share their ends), shifted in the Tokyo datum.
        ASSERT_EQ(got[0].size(), 300u);
        ASSERT_EQ(got[1].size(), 2u);  // the point without a fix is no place
        const double north = datum == geo::Datum::Tokyo ? 0.0032 : 0;
        EXPECT_NEAR(got[0][0].latitude, 35.0 + north, 0.0003);
        EXPECT_NEAR(got[0][299].latitude, 35.0299 + north, 0.0003);
        EXPECT_NEAR(got[1][1].longitude, 140.001 - (datum == geo::Datum::Tokyo ? 0.0032 : 0), 0.0004);
    }
}

}  // namespace
}  // namespace zelm::catalogue
