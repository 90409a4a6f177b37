// zelm-list writing track files and editing tracks: --format=trc, --points, --drop, --join,
// --split and --name, run as a process.
#include <gtest/gtest.h>

#include "catalogue/content_key.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"
#include "track/track.h"

namespace zelm {
namespace {

using namespace std::string_literals;
using test::ChildProcess;
using test::ProcessResult;
using test::ReadFile;
using test::TempDir;
using test::TrackBytes;
using test::Utf8ToCp932;
using test::Sample;
using test::WithBinary;

using Args = std::vector<std::string>;

// Pins LC_ALL=C.UTF-8 so the messages come out in the English wording these tests search for; the
// Japanese tests instead clear LC_ALL and set LANG.
ProcessResult RunList(const Args& args) { return ChildProcess(WithBinary(args)).Env("LC_ALL=C.UTF-8").Run(); }

// How many times `needle` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& needle)
{
    // The search resumes one byte past each match, so overlapping matches count: Count("aaa",
    // "aa") is 2. An empty needle matches at every position from 0 to text.size(), giving
    // text.size() + 1.
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Every byte no field takes set, so that a writer that makes up any of them is caught.
TrackBytes Scribbled()
{
    // Only bytes 8 through 143 are scribbled, which is the rest of the 144-byte header; bytes 0 to
    // 7 keep whatever TrackBytes starts with.
    TrackBytes file;
    // Each byte gets 0x30 + at % 71, so none is zero and neighbours differ: at 8 gives 0x38, at 71
    // wraps back to 0x30, and at 143 gives 0x31.
    for (std::size_t at = 8; at < 144; ++at)
        file.Raw(at, std::string(1, static_cast<char>(0x30 + at % 71)));
    return file;
}

// With no edit asked for, the trc writer must hand back exactly the bytes it read, header spares
// and all, from a path and from standard input alike.
TEST(ZelmListTrc, AnUnchangedFileComesBackByteForByte)
{
    // The s suffix keeps the embedded NULs, which a plain char pointer would cut at the first
    // \x00. With Count(2), these 16 bytes are read as the file's two 8-byte records.
    const std::string spares = "\x01\x02\x03\xEE\x04\x05\x06\xDD"s + "\x00\x10\x00\x7F\x00\x20\x00\x80"s;
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"every unused header and record byte set", Scribbled().Append(spares).Count(2).Bytes()},
        {"a name ending at a NUL, bytes after it", Scribbled().Raw(72, "ab\0cd"s).Append(spares).Count(2).Bytes()},
        {"a name ending in a line feed, bytes after it", Scribbled().Raw(72, "walk\nmore").Append(spares).Count(2).Bytes()},
        {"zero points", Scribbled().Count(0).Bytes()},
        {"a Shift-JIS name", TrackBytes().Name(Utf8ToCp932("仙台の朝")).PointAt(38.26, 140.88).CountRecords().Bytes()},
    };
    // Every case is written to the same t.trc, each over the one before.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.Write("t.trc", c.bytes);
        const ProcessResult run = RunList({"--format=trc", path});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, c.bytes);
        // Standard input too.
        const ProcessResult piped = ChildProcess(WithBinary({"--format=trc", "-"})).StdinBytes(c.bytes).Run();
        EXPECT_EQ(piped.out, c.bytes);
    }
    const std::string walk = Sample("sendai-walk.trc");
    // A real sample as well as the built cases.
    EXPECT_EQ(RunList({"--format=trc", walk}).out, ReadFile(walk));
}

// --output-dir writes each input under its own file name, refuses to replace a file already there
// without --force, and with --join writes one file named after the first input.
TEST(ZelmListTrc, OutputDirWritesEachFileBackAndJoinWritesOne)
{
    TempDir dir;
    // a has a scribbled header, so its copy shows that every header byte is carried over.
    const std::string a = dir.Write("a.trc", Scribbled().PointAt(35, 139).PointAt(35.001, 139).CountRecords().Bytes());
    const std::string b = dir.Write("b.trc", TrackBytes().Name("b").PointAt(36, 139).CountRecords().Bytes());
    const std::string out = (dir.Path() / "out").string();
    // The folder must exist before the run; the tool is only asked to write into it.
    std::filesystem::create_directory(out);
    const ProcessResult each = RunList({"--format=trc", "--output-dir=" + out, a, b});
    EXPECT_EQ(each.status, 0) << each.err;
    EXPECT_EQ(ReadFile(out + "/a.trc"), ReadFile(a));
    EXPECT_EQ(ReadFile(out + "/b.trc"), ReadFile(b));
    // Not over a file that is there, unless asked.
    EXPECT_EQ(RunList({"--format=trc", "--output-dir=" + out, a}).status, 1);
    // --force lets the same name be written again, here with an edit applied.
    EXPECT_EQ(RunList({"--format=trc", "--output-dir=" + out, "--force", "--drop=dups", a}).status, 0);

    const std::string joined = (dir.Path() / "joined").string();
    std::filesystem::create_directory(joined);
    EXPECT_EQ(RunList({"--format=trc", "--join", "--output-dir=" + joined, a, b}).status, 0);
    // The joined file is a's header with its count, at bytes 34 and 35 high byte first, set to 3
    // (a's 2 points plus b's 1). Then come a's header bytes 36 to 143, a's records, and b's
    // records taken past b's own 144-byte header.
    EXPECT_EQ(ReadFile(joined + "/a.trc"),
              ReadFile(a).substr(0, 34) + "\0\x03"s + ReadFile(a).substr(36) + ReadFile(b).substr(144));
    // Only the first input's name is used for the joined file.
    EXPECT_FALSE(std::filesystem::exists(joined + "/b.trc"));
}

TEST(ZelmListTrc, ATruncatedFileIsWrittenWithItsWholeRecordsAndSaysSo)
{
    const std::string path = Sample("truncated.trc");  // claims 50, holds 20 whole records
    const std::string bytes = ReadFile(path);
    const ProcessResult run = RunList({"--format=trc", path});
    EXPECT_EQ(run.status, 0);
    // 144 header bytes plus 20 whole 8-byte records makes 304; the bytes of the partial 21st
    // record are dropped.
    ASSERT_EQ(run.out.size(), 144u + 20 * 8);
    EXPECT_EQ(run.out.substr(0, 34), bytes.substr(0, 34));
    // The count is rewritten from the claimed 50 to the 20 records actually held: "\0\x14" is 20.
    EXPECT_EQ(run.out.substr(34, 2), "\0\x14"s);
    // Everything after the count is copied as read, up to the end of the 20th record.
    EXPECT_EQ(run.out.substr(36), bytes.substr(36, 144 - 36 + 20 * 8));
    // The run still succeeds (status 0), but standard error says what was cut.
    EXPECT_NE(run.err.find("the file ends before its last point"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("written with its 20 whole points and a count that says so"), std::string::npos) << run.err;
}

// Binary track bytes are refused when standard output is a terminal; a pseudo-terminal stands in
// for one so the check can be seen.
TEST(ZelmListTrc, NeverWritesToATerminal)
{
    // O_NOCTTY on both ends keeps the test process from taking the pseudo-terminal as its
    // controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The child's standard output is set to this slave end, so any isatty check on it answers yes.
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ChildProcess child(WithBinary({"--format=trc", Sample("sendai-walk.trc")}));
    child.Env("LC_ALL=C.UTF-8").StdoutFd(terminal);
    const ProcessResult run = child.Run();
    ::close(terminal);
    ::close(master);
    // Status 2 with a hint to redirect, rather than binary bytes sent to the screen.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("send standard output to a file"), std::string::npos) << run.err;
}

// A walk of `count` points north from (lat, lon) in stored units, `step` units a point.
TrackBytes& Walk(TrackBytes& file, std::uint32_t lat, std::uint32_t lon, int count, std::uint32_t step = 8)
{
    // Point i is placed i * step north of the start: count 3 with step 8 gives lat, lat + 8, lat +
    // 16. The header's count is left for the caller to set with CountRecords.
    for (int i = 0; i < count; ++i)
        file.Point(lat + static_cast<std::uint32_t>(i) * step, lon);
    return file;
}

// On the desk-night sample, --drop=still cuts one long still run, and --format=trc then writes the
// edited track with every other header byte and each kept record as stored.
TEST(ZelmListEdit, TheDeskNightIsCutByDropStill)
{
    const std::string path = Sample("desk-night.trc");
    const ProcessResult before = RunList({"--format=summary", path});
    const ProcessResult after = RunList({"--format=summary", "--drop=still", path});
    EXPECT_EQ(after.status, 0);
    // The space after the number keeps "842" from matching a longer figure.
    EXPECT_NE(before.out.find("点数: 842 "), std::string::npos) << before.out;
    // 842 - 604 = 238: only the still run's points go, so the two records at (0, 0) are still
    // counted.
    EXPECT_NE(after.out.find("点数: 238 "), std::string::npos) << after.out;  // the 2 no-fix records stay
    EXPECT_NE(after.err.find("--drop=still: 1 still run cut to its first and last points, 604 points dropped"),
              std::string::npos)
        << after.err;
    // Written back as a track file: the header's bytes as they were but the count, the records
    // kept as they were.
    const ProcessResult trc = RunList({"--format=trc", "--drop=nofix,spikes,still", path});
    EXPECT_EQ(trc.status, 0);
    const std::string original = ReadFile(path);
    // 144 + 235 * 8 = 2024 bytes.
    ASSERT_EQ(trc.out.size(), 144u + 235 * 8);
    EXPECT_EQ(trc.out.substr(0, 34), original.substr(0, 34));
    // 0xEB is 235, stored in the header's two-byte count.
    EXPECT_EQ(trc.out.substr(34, 2), "\0\xEB"s);  // 235
    EXPECT_EQ(trc.out.substr(36, 108), original.substr(36, 108));
    // The first 60 fixes of the walk home come first, as stored; the spike (the 61st) is gone.
    EXPECT_EQ(trc.out.substr(144, 60 * 8), original.substr(144 + 2 * 8, 60 * 8));
    // Output record 60 is original record 63: original record 62, the spike, is skipped.
    EXPECT_EQ(trc.out.substr(144 + 60 * 8, 8), original.substr(144 + 63 * 8, 8));
    // Its summary is the edited one.
    TempDir dir;
    // Read back, the written file reports 235 points.
    EXPECT_NE(RunList({"--format=summary", dir.Write("clean.trc", trc.out)}).out.find("点数: 235\n"), std::string::npos);
}

TEST(ZelmListEdit, PointsKeepsTheListingsNumbers)
{
    TrackBytes file;
    // Thirty points, numbered 1 to 30 in the listing.
    Walk(file, 35 * 28800, 139 * 28800, 30).CountRecords();
    TempDir dir;
    const std::string path = dir.Write("walk.trc", file.Bytes());
    // The ranges take points 2, 3, 4, then 10, then 28 to the end (28, 29, 30): seven points.
    const ProcessResult csv = RunList({"--format=csv", "--points=2-4,10,28-", path});
    EXPECT_EQ(csv.status, 0);
    // One header line plus seven rows.
    EXPECT_EQ(Count(csv.out, "\n"), 1u + 3 + 1 + 3);
    const ProcessResult trc = RunList({"--format=trc", "--points=2-4,10,28-", path});
    const std::string& bytes = file.Bytes();
    // Point n is the record at 144 + 8 (n - 1): points 2 to 4 start at 144 + 8, point 10 at 144 +
    // 72, and points 28 onward at 144 + 216.
    EXPECT_EQ(trc.out.substr(144), bytes.substr(144 + 8, 24) + bytes.substr(144 + 9 * 8, 8) + bytes.substr(144 + 27 * 8, 24));
    // Past the last point: an error, and nothing written.
    for (const char* past : {"--points=31", "--points=5-31", "--points=31-"}) {
        SCOPED_TRACE(past);
        const ProcessResult refused = RunList({"--format=gpx", past, path});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find("point 31 is past the last point; nothing is written (30)"), std::string::npos)
            << refused.err;
    }
}

TEST(ZelmListEdit, JoinPastTheFormatsLimitIsRefusedForTrcAndFineForGpx)
{
    TempDir dir;
    TrackBytes a, b;
    // 40000 + 30000 = 70000 points in one joined track, more than the 65535 that a track file's
    // two-byte count can hold.
    Walk(a, 35 * 28800, 139 * 28800, 40000, 1).CountRecords();
    Walk(b, 36 * 28800, 139 * 28800, 30000, 1).CountRecords();
    const std::string first = dir.Write("a.trc", a.Bytes());
    const std::string second = dir.Write("b.trc", b.Bytes());

    const ProcessResult trc = RunList({"--format=trc", "--join", first, second});
    // Status 1 with empty output: nothing partial is written.
    EXPECT_EQ(trc.status, 1);
    EXPECT_EQ(trc.out, "");
    EXPECT_NE(trc.err.find("the track has 70000 points; a track file holds at most 65535, and nothing is written"),
              std::string::npos)
        << trc.err;
    const std::string out = (dir.Path() / "out").string();
    std::filesystem::create_directory(out);
    EXPECT_EQ(RunList({"--format=trc", "--join", "--output-dir=" + out, first, second}).status, 1);
    // Through --output-dir the refusal also leaves the folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(out));

    // GPX has no such count, so the same join is written as one track of all 70000 points.
    const ProcessResult gpx = RunList({"--format=gpx", "--join", first, second});
    EXPECT_EQ(gpx.status, 0);
    EXPECT_EQ(Count(gpx.out, "<trk>"), 1u);
    EXPECT_EQ(Count(gpx.out, "<trkpt "), 70000u);
    // Read back by a program no one here wrote.
    if (::access("/usr/bin/gpsbabel", X_OK) == 0) {
        const std::string joined = dir.Write("joined.gpx", gpx.out);
        const ProcessResult back =
            ChildProcess({"/usr/bin/gpsbabel", "-i", "gpx", "-f", joined, "-o", "csv", "-F", "-"}).Run();
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(Count(back.out, "\n"), 70000u);
    }
    // Joined within the limit, a track file holds both, with the first one's header.
    const ProcessResult small = RunList({"--format=trc", "--join", "--points=1-2", first, second});
    EXPECT_EQ(small.status, 0);
    // The output holds four records, two from each file, so --points picked points 1 and 2 of each
    // input and not of the joined track. The 108 + 16 bytes are a's header bytes 36 to 143 plus
    // its first two records.
    EXPECT_EQ(small.out, a.Bytes().substr(0, 34) + "\0\x04"s + a.Bytes().substr(36, 108 + 16) + b.Bytes().substr(144, 16));
}

TEST(ZelmListEdit, SplitAtGapsGivesSeveralTracksOrSeveralFiles)
{
    // Two walks 5 km apart, with a record before the second one's fix.
    TrackBytes file;
    // The name "day" gives the pieces' file names, day-1 and day-2.
    file.Name("day");
    Walk(file, 35 * 28800, 139 * 28800, 10);
    // A record at (0, 0) between the walks; it belongs to the second piece below.
    file.Point(0, 0);
    // The second walk starts 1300 units north of the first, and is preceded by the (0, 0) record,
    // so 23 records are counted in all.
    Walk(file, 35 * 28800 + 1300, 139 * 28800, 12).CountRecords();
    TempDir dir;
    const std::string path = dir.Write("day.trc", file.Bytes());

    // gap:1000 splits between the walks, giving two tracks in one GPX file.
    const ProcessResult gpx = RunList({"--format=gpx", "--split=gap:1000", path});
    EXPECT_EQ(gpx.status, 0);
    EXPECT_EQ(Count(gpx.out, "<trk>"), 2u);
    const ProcessResult geojson = RunList({"--format=geojson", "--split=gap:1000", path});
    EXPECT_EQ(Count(geojson.out, "\"type\":\"Feature\""), 2u) << geojson.out.substr(0, 300);

    // A track file holds one track: the pieces need a folder.
    const ProcessResult refused = RunList({"--format=trc", "--split=gap:1000", path});
    // Several pieces cannot go into one track-file stream, so this is a usage error (status 2).
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("needs --output-dir"), std::string::npos) << refused.err;

    const std::string out = (dir.Path() / "out").string();
    std::filesystem::create_directory(out);
    const ProcessResult split = RunList({"--format=trc", "--split=gap:1000", "--output-dir=" + out, path});
    EXPECT_EQ(split.status, 0) << split.err;
    const std::string one = ReadFile(out + "/day-1.trc");
    const std::string two = ReadFile(out + "/day-2.trc");
    // The first piece holds the first 10 records, 80 bytes, under the original header with its
    // count set to 10.
    EXPECT_EQ(one, file.Bytes().substr(0, 34) + "\0\x0A"s + file.Bytes().substr(36, 108 + 80));
    // The second piece holds 13 records (the (0, 0) record plus 12 points, "\0\x0D") and starts at
    // record 10.
    EXPECT_EQ(two, file.Bytes().substr(0, 34) + "\0\x0D"s + file.Bytes().substr(36, 108) + file.Bytes().substr(144 + 80));
    // The listing too, a file per track.
    EXPECT_EQ(RunList({"--split=gap:1000", "--output-dir=" + out, path}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(out + "/day-2.txt"));
    // Exactly two pieces, so no third file.
    EXPECT_FALSE(std::filesystem::exists(out + "/day-3.txt"));
}

TEST(ZelmListEdit, SplitEveryNPointsGivesPiecesOfNPoints)
{
    TrackBytes file;
    file.Name("long");
    // 23 points under the name "long".
    Walk(file, 35 * 28800, 139 * 28800, 23).CountRecords();
    TempDir dir;
    const std::string path = dir.Write("long.trc", file.Bytes());

    // 23 points every 10: 10 + 10 + 3.
    const ProcessResult gpx = RunList({"--format=gpx", "--split=every:10", path});
    EXPECT_EQ(gpx.status, 0) << gpx.err;
    EXPECT_EQ(Count(gpx.out, "<trk>"), 3u);
    EXPECT_EQ(Count(gpx.out, "<trkpt "), 23u);
    // A second --split takes the place of the first.
    EXPECT_EQ(Count(RunList({"--format=gpx", "--split=gap:1", "--split=every:20", path}).out, "<trk>"), 2u);

    const std::string out = (dir.Path() / "out").string();
    std::filesystem::create_directory(out);
    const ProcessResult split = RunList({"--format=trc", "--split=every:10", "--output-dir=" + out, path});
    EXPECT_EQ(split.status, 0) << split.err;
    // The pieces' records, one after another, are the file's, each with its header's count.
    const std::string& bytes = file.Bytes();
    // The first piece is records 0 to 9, with count 10.
    EXPECT_EQ(ReadFile(out + "/long-1.trc"), bytes.substr(0, 34) + "\0\x0A"s + bytes.substr(36, 108 + 80));
    // The second piece is records 10 to 19, from byte 144 + 80.
    EXPECT_EQ(ReadFile(out + "/long-2.trc"), bytes.substr(0, 34) + "\0\x0A"s + bytes.substr(36, 108) + bytes.substr(144 + 80, 80));
    // The last piece is the 3 records left, from byte 144 + 160 to the end of the file.
    EXPECT_EQ(ReadFile(out + "/long-3.trc"), bytes.substr(0, 34) + "\0\x03"s + bytes.substr(36, 108) + bytes.substr(144 + 160));
    EXPECT_FALSE(std::filesystem::exists(out + "/long-4.trc"));

    // Each of these is a usage error (status 2) naming the every:N form. every:10 and every:20
    // above are accepted, and every:1 is not.
    for (const char* bad : {"--split=every:1", "--split=every:", "--split=every:ten", "--split=every:70000"}) {
        const ProcessResult refused = RunList({"--format=gpx", bad, path});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_NE(refused.err.find("every:N"), std::string::npos) << refused.err;
    }
}

TEST(ZelmListEdit, NameSetsTheDataNameWithinTheFormatsLimit)
{
    TempDir dir;
    // One point, so the file is 144 + 8 = 152 bytes.
    const std::string path = dir.Write("walk.trc", Scribbled().PointAt(35, 139).CountRecords().Bytes());
    const ProcessResult named = RunList({"--format=trc", "--name=朝の散歩", path});
    EXPECT_EQ(named.status, 0);
    ASSERT_EQ(named.out.size(), 152u);
    // The name field is bytes 72 to 91: "朝の散歩" is 4 characters of 2 bytes each in code page 932,
    // so 8 bytes, and the rest of the 20 is NUL-filled.
    EXPECT_EQ(named.out.substr(72, 20), Utf8ToCp932("朝の散歩") + std::string(12, '\0'));
    // From byte 92 on, the file is unchanged.
    EXPECT_EQ(named.out.substr(92), ReadFile(path).substr(92));
    // GPX carries the same name in UTF-8.
    EXPECT_NE(RunList({"--format=gpx", "--name=朝の散歩", path}).out.find("<name>朝の散歩</name>"), std::string::npos);

    const struct {
        const char* name;
        const char* says;
    } refused[] = {
        {"--name=あいうえおかきくけこさ", "is 22 bytes in Shift-JIS; a track file holds at most 20"},
        {"--name=123456789012345678901", "is 21 bytes in Shift-JIS"},
        {"--name=walk 😀", "holds characters that Shift-JIS (code page 932) lacks"},
        {"--name=a\nb", "holds a line feed or a NUL"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Each refusal is a usage error (status 2) and writes nothing.
        const ProcessResult run = RunList({"--format=trc", c.name, path});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // Exactly 20 bytes fills the field and is accepted.
    EXPECT_EQ(RunList({"--format=trc", "--name=12345678901234567890", path}).status, 0);
}

TEST(ZelmListEdit, MalformedEditsAndCombinationsAreUsageErrors)
{
    const std::string walk = Sample("sendai-walk.trc");
    // Each case pairs arguments with text its usage error must contain.
    const struct {
        Args args;
        const char* says;
    } cases[] = {
        {{"--points=0", walk}, "malformed point ranges '0'"},
        {{"--points=5-3", walk}, "malformed point ranges '5-3'"},
        {{"--points=", walk}, "malformed point ranges ''"},
        {{"--drop=everything", walk}, "malformed --drop 'everything'"},
        {{"--drop=spikes:-1", walk}, "malformed --drop"},
        {{"--drop=still:30:2", walk}, "malformed --drop"},
        {{"--split=time:60", walk}, "malformed --split 'time:60'"},
        {{"--split=gap:", walk}, "malformed --split"},
        {{"--format=trc", walk, walk}, "--format=trc writes one track"},
        {{"--format=png", "--drop=still", walk}, "do not apply to pictures"},
        {{"--format=svg", "--map=osm", "--join", walk}, "do not apply to pictures"},
        {{"--split=gap:100", walk}, "--format=listing needs --output-dir"},
        {{"--format=trc", "--datum=tokyo", walk}, "--datum applies to --format=trc only with"},
        {{"--datum=tokyo", "--drop=nofix", walk}, "--datum does not apply to the listing"},
        {{"--list-maps", "--join"}, "--list-maps takes no FILE and no other option"},
        {{"--in-place", walk}, "--in-place needs an edit"},
        {{"--in-place", "--join", "--name=X", walk}, "--join and --split make other files"},
        {{"--in-place", "--split=gap:100", walk}, "--join and --split make other files"},
        {{"--in-place", "--name=X", "--format=gpx", walk}, "--in-place writes track files back"},
        {{"--in-place", "--name=X", "--output-dir=/tmp", walk}, "--in-place writes track files back"},
    };
    // All cases exit 2 and write nothing to standard output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const ProcessResult run = RunList(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // The datum does apply to the listing and to trc when a rule measures distances.
    EXPECT_EQ(RunList({"--datum=tokyo", "--drop=spikes", walk}).status, 0);
    // No locale is set here; only the status and the output are checked.
    const ProcessResult trc = ChildProcess(WithBinary({"--format=trc", "--datum=tokyo", "--drop=still", walk})).Run();
    EXPECT_EQ(trc.status, 0) << trc.err;
    // Nothing is cut, so the written file equals the sample byte for byte.
    EXPECT_EQ(trc.out, ReadFile(walk));  // a walk has no still run
}

// A record at the place of the one before is a repeat whatever its two unused bytes hold; the
// records without a fix are counted as that, before and after the fix alike.
TEST(ZelmListEdit, DupsDropsRepeatedPositionsAndNoFixCountsEveryRecordWithoutAFix)
{
    // Offsets below are zero-based: record 2's byte +3 and record 3's byte +7 are set to other
    // values than record 1's.
    TempDir dir;
    // Records 2 and 3 repeat record 1's position with other unused bytes; record 4 is one unit
    // further north and stays. Offsets: record i starts at 144 + 8 i, its unused bytes at +3, +7.
    const std::string repeats = dir.Write("repeats.trc", TrackBytes()
                                                            .Point(35 * 28800, 139 * 28800)
                                                            .Point(35 * 28800, 139 * 28800 + 100)
                                                            .Point(35 * 28800, 139 * 28800 + 100)
                                                            .Point(35 * 28800, 139 * 28800 + 100)
                                                            .Point(35 * 28800 + 1, 139 * 28800 + 100)
                                                            .Raw(144 + 8 * 2 + 3, "\x01")
                                                            .Raw(144 + 8 * 3 + 7, "\xEE")
                                                            .CountRecords()
                                                            .Bytes());
    // No fix at the start, and again at the end as the logger lost it.
    const std::string noFix = dir.Write("nofix.trc", TrackBytes()
                                                        .Point(0, 0)
                                                        .PointAt(35, 139)
                                                        .PointAt(35.001, 139)
                                                        .Point(0, 0)
                                                        .Point(0, 0)
                                                        .CountRecords()
                                                        .Bytes());
    // The file as written, for slicing expected records out of it.
    const std::string bytes = ReadFile(repeats);
    const ProcessResult dups = RunList({"--format=trc", "--drop=dups", repeats});
    EXPECT_EQ(dups.status, 0) << dups.err;
    // Records 0, 1 and 4 remain: 144 + 24 bytes.
    EXPECT_EQ(dups.out.size(), 144u + 3 * 8);
    // Records 0 and 1 (16 bytes), then record 4 from 144 + 32.
    EXPECT_EQ(dups.out.substr(144), bytes.substr(144, 16) + bytes.substr(144 + 4 * 8, 8));
    // The whole of standard error is compared, so no other message may appear.
    EXPECT_EQ(dups.err, "zelm-list: " + repeats + ": --drop=dups: 2 repeated records dropped\n");

    const struct {
        const char* lang;
        std::string said;
    } cases[] = {
        {"C.UTF-8", "zelm-list: " + noFix + ": --drop=nofix: 3 records without a fix dropped\n"},
        {"ja_JP.UTF-8", "zelm-list: " + noFix + ": --drop=nofix: 測位のないレコード 3 点を削りました\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // Clearing LC_ALL lets LANG choose the language of the message.
        const ProcessResult run = ChildProcess(WithBinary({"--format=summary", "--drop=nofix", noFix}))
                                      .Env("LANG="s + c.lang)
                                      .Env("LC_ALL=")
                                      .Run();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.said);
    }
}

TEST(ZelmListEdit, DropRulesApplyInTheirOrderEachToWhatTheOnesBeforeLeft)
{
    // A walk of 5 points 15 units (about 58 m) apart, then the logger on a desk: 25 points a unit
    // or so about one place, the last written twice (records 29 and 30).
    TrackBytes bytes;
    // Five walk points 15 units apart, records 0 to 4.
    for (std::uint32_t i = 0; i < 5; ++i)
        bytes.Point(35 * 28800 + 15 * i, 139 * 28800);
    for (std::uint32_t i = 0; i < 25; ++i)
        bytes.Point(35 * 28800 + 90 + (i * 7) % 3, 139 * 28800 + (i * 5) % 3);
    // i = 24 gives (24 * 7) % 3 = 0 and (24 * 5) % 3 = 0, the same place as record 29, written
    // again as record 30.
    bytes.Point(35 * 28800 + 90 + (24 * 7) % 3, 139 * 28800 + (24 * 5) % 3);
    TempDir dir;
    const std::string path = dir.Write("desk.trc", bytes.CountRecords().Bytes());
    const std::string original = ReadFile(path);
    // Zero-based record i of the original, as its 8 bytes.
    const auto record = [&original](std::size_t i) { return original.substr(144 + 8 * i, 8); };
    ASSERT_EQ(record(29), record(30));

    // The repeat goes first; the still run then ends on record 29, which stays as its last.
    const ProcessResult both = RunList({"--format=trc", "--drop=still,dups", path});
    EXPECT_EQ(both.status, 0) << both.err;
    ASSERT_EQ(both.out.size(), 144u + 7 * 8);
    EXPECT_EQ(both.out.substr(144), original.substr(144, 6 * 8) + record(29));
    // The dups message comes before the still message.
    EXPECT_EQ(both.err, "zelm-list: " + path + ": --drop=dups: 1 repeated record dropped\n" + "zelm-list: " + path +
                            ": --drop=still: 1 still run cut to its first and last points, 23 points dropped\n");
    // Without dups the run ends on record 30: the same place stays.
    const ProcessResult still = RunList({"--format=trc", "--drop=still", path});
    ASSERT_EQ(still.out.size(), 144u + 7 * 8);
    EXPECT_EQ(still.out.substr(144), original.substr(144, 6 * 8) + record(30));
}

TEST(ZelmListEdit, EditMessagesAreInJapaneseUnderAJapaneseLocale)
{
    const ProcessResult run = ChildProcess(WithBinary({"--format=summary", "--drop=nofix,spikes,still", Sample("desk-night.trc")}))
                                  .Env("LANG=ja_JP.UTF-8")
                                  .Env("LC_ALL=")
                                  .Run();
    // The same edit as the English desk-night test, with its messages in Japanese.
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("--drop=still: 止まっていた並び 1 個を最初と最後の点だけにしました。削った点は 604 点"),
              std::string::npos)
        << run.err;
    const ProcessResult usage =
        ChildProcess(WithBinary({"--points=x", "a.trc"})).Env("LANG=ja_JP.UTF-8").Env("LC_ALL=").Run();
    EXPECT_NE(usage.err.find("点の範囲の誤り 'x'"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace zelm

namespace zelm {
namespace {

// --in-place, as a whole archive is cleaned: each file's edit written back over it, the original
// kept once, nothing written where nothing changed or where the file is not what was read.
TEST(ZelmListInPlace, EditsAreWrittenBackWithTheOriginalKeptAndUnchangedFilesLeftAlone)
{
    // The archive, the state folder and the data folder all sit in one temporary directory.
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "archive");
    std::filesystem::create_directory(dir.Path() / "state");
    TrackBytes spiky, clean;
    for (int i = 0; i < 40; ++i) {
        // Point 20 jumps to 38.30 where the walk would be near 38.262; the clean track has the
        // same points without the jump.
        spiky.PointAt(i == 20 ? 38.30 : 38.26 + i * 1e-4, 140.88);
        clean.PointAt(38.26 + i * 1e-4, 140.88);
    }
    // The trailing bytes after the records must survive the write back.
    spiky.Name("SPIKY").CountRecords().Append("bytes after the records");
    clean.Name("CLEAN").CountRecords();
    const std::string a = dir.Write("archive/a.trc", spiky.Bytes());
    const std::string b = dir.Write("archive/b.trc", clean.Bytes());
    // A file already named a.orig.trc, with other content, forces the kept original to the next
    // free name, a.orig-2.trc.
    dir.Write("archive/a.orig.trc", "a stale original of something else");
    // The window remembered the Tokyo datum for a.trc's content.
    std::filesystem::create_directories(dir.Path() / "data" / "zelm");
    // The datums file maps a content key, a tab and a datum name.
    dir.Write("data/zelm/datums", catalogue::ContentKeyOf(spiky.Bytes()) + "\ttokyo\n");

    // The XDG variables point state, data and cache into the temporary directory, so the run reads
    // the datums file above and writes nowhere else.
    const auto run = [&](const Args& args) {
        return ChildProcess(WithBinary(args))
            .Env("LC_ALL=C.UTF-8")
            .Env("XDG_STATE_HOME=" + (dir.Path() / "state").string())
            .Env("XDG_DATA_HOME=" + (dir.Path() / "data").string())
            .Env("XDG_CACHE_HOME=" + (dir.Path() / "cache").string())
            .Run();
    };
    const ProcessResult first = run({"--drop=spikes", "--in-place", a, b});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_NE(first.err.find("a.trc: --drop=spikes: 1 spike dropped"), std::string::npos) << first.err;
    // The original is kept under the next free name, and the stale a.orig.trc is not touched.
    EXPECT_NE(first.err.find("a.trc: written; the original is kept as " + (dir.Path() / "archive" / "a.orig-2.trc").string()),
              std::string::npos) << first.err;
    // b has no spike, so it is neither rewritten nor backed up.
    EXPECT_NE(first.err.find("b.trc: unchanged; nothing written"), std::string::npos) << first.err;
    EXPECT_EQ(ReadFile((dir.Path() / "archive" / "a.orig-2.trc").string()), spiky.Bytes());
    EXPECT_EQ(ReadFile((dir.Path() / "archive" / "a.orig.trc").string()), "a stale original of something else");
    EXPECT_EQ(ReadFile(b), clean.Bytes());
    const std::string edited = ReadFile(a);
    // One 8-byte record fewer, for the one spike dropped.
    EXPECT_EQ(edited.size(), spiky.Bytes().size() - 8);
    // The trailing bytes end the edited file as they ended the original.
    EXPECT_EQ(edited.substr(edited.size() - 23), "bytes after the records");
    // The datum follows the content.
    EXPECT_NE(ReadFile((dir.Path() / "data" / "zelm" / "datums").string()).find(catalogue::ContentKeyOf(edited) + "\ttokyo"),
              std::string::npos);

    // Again: a new name; the original is kept already, so no other is made.
    const ProcessResult second = run({"--name=RENAMED", "--in-place", a});
    EXPECT_EQ(second.status, 0) << second.err;
    // The message ends right after "written", with no kept-original note, since a.orig-2.trc
    // already exists.
    EXPECT_NE(second.err.find("a.trc: written\n"), std::string::npos) << second.err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "archive" / "a.orig-3.trc"));
    EXPECT_NE(ReadFile(a).find("RENAMED"), std::string::npos);

    // A pipe has nothing to write back to; a truncated file is left as it is.
    const std::string cut = dir.Write("archive/cut.trc", clean.Bytes().substr(0, clean.Bytes().size() - 3));
    const ProcessResult refused = run({"--name=X", "--in-place", cut, "-"});
    // Status 1: the truncated file and the "-" input are both refused, each with its own message.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cut.trc: the file ends before its last point; it is left as it is"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("-: --in-place needs files"), std::string::npos) << refused.err;
    // The truncated file is left byte for byte as it was.
    EXPECT_EQ(ReadFile(cut), clean.Bytes().substr(0, clean.Bytes().size() - 3));
}

}  // namespace
}  // namespace zelm
