// Each output format's exact text for small tracks: a Japanese name with XML/JSON/CSV specials, a
// gap, a truncated file, an invalid date, no points, several files in one document.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "track/cp932.h"
#include "formats/csv_writer.h"
#include "geo/datum.h"
#include "formats/geojson_writer.h"
#include "formats/gpx_writer.h"
#include "formats/kml_writer.h"
#include "formats/summary_writer.h"
#include "tests/support/test_files.h"
#include "formats/text_sink.h"
#include "track/track.h"
#include "formats/track_info.h"
#include "formats/track_feed.h"

namespace zelm::formats {
namespace {

using test::TrackBytes;

// Positions used below (units of 1/28800 degree), with their 7-decimal degrees.
constexpr std::uint32_t kLatA = 1026900, kLonA = 4023000;  // 35.6562500 139.6875000
// B lies 100 units, 1/288 degree, north and east of A, moving the latitude from 35.6562500 to
// 35.6597222.
constexpr std::uint32_t kLatB = 1027000, kLonB = 4023100;  // 35.6597222 139.6909722
constexpr std::uint32_t kLatD = 1027500, kLonD = 4023500;  // 35.6770833 139.7048611
// A record holding this value is left out and splits the track into segments, as Gap shows.
constexpr std::uint32_t kMissing = 0xFFFFFF;                // 582 degrees: not on the Earth
// A to B: 497.268413 m, from
//   echo "35.656250000000 139.687500000000 35.659722222222 139.690972222222" |
//   geod +ellps=WGS84 -I -f "%.9f" -F "%.6f"

struct File {
    // Path relative to the temporary directory, subdirectories included; Convert also names the
    // track from it.
    std::string name;
    std::string bytes;
};

// A walk from A to B named 散歩<&>"' on 1998-05-03 at 10:20:30 local time.
File Walk()
{
    // The two spaces and newline after the name are padding that TrackName trims, so every
    // expected name ends at the apostrophe.
    return {"walk.trc", TrackBytes()
                            .DateTime({0x19, 0x98, 0x05, 0x03, 0x10, 0x20, 0x30})
                            .Count(2)
                            .Name(test::Utf8ToCp932("散歩<&>\"'  \n"))
                            .Point(kLatA, kLonA)
                            .Point(kLatB, kLonB)
                            .Bytes()};
}

// A, B, a record that is not a position, then D alone: two segments, the second of one position.
File Gap()
{
    // The expected times, nine hours earlier, put local midnight on the leap day at 15:00 UTC on
    // 28 February.
    return {"gap.trc", TrackBytes()
                           .DateTime({0x20, 0x00, 0x02, 0x29, 0x00, 0x00, 0x00})
                           .Count(4)
                           .Name("gap")
                           .Point(kLatA, kLonA)
                           .Point(kLatB, kLonB)
                           .Point(kMissing, kMissing)
                           .Point(kLatD, kLonD)
                           .Bytes()};
}

// Three points claimed, one and a half present: one position, two left out. No name: the file's.
File Truncated()
{
    // With no name set the track is named "cut" from the file; the expected outputs count three
    // points with two left out, and local 05:00 on 1 January 2024 becomes 2023-12-31T20:00:00Z.
    return {"dir/cut.trc", TrackBytes()
                               .DateTime({0x20, 0x24, 0x01, 0x01, 0x05, 0x00, 0x00})
                               .Count(3)
                               .Point(kLatD, kLonD)
                               .Point(kLatA, kLonA)
                               .Truncate(144 + 8 + 4)
                               .Bytes()};
}

// Month 13 and a byte that is not BCD: no time anywhere.
File BadDate()
{
    // Without a time the GPX track has no desc, KML no TimeStamp, GeoJSON a null time, CSV an
    // empty time column and the summary 不明, and the date takes no part in the summary's period.
    return {"bad.trc",
            TrackBytes().DateTime({0x19, 0x98, 0x13, 0x01, 0x00, 0x00, 0x00}).Count(1).Name("bad").Point(kLatB, kLonB).Bytes()};
}

// A header and nothing more.
File Empty()
{
    // One second before 2000 locally is still 1999 in UTC at 14:59:59; with no positions it gets
    // no geometry and no range.
    return {"empty.trc", TrackBytes().DateTime({0x19, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59}).Count(0).Name("empty").Bytes()};
}

using MakeWriter = std::function<std::unique_ptr<TrackWriter>(TextSink&)>;

template <typename Writer>
MakeWriter Make()
{
    // Each writer type becomes a factory taking the sink, so a Case can hold its writer before any
    // sink exists.
    return [](TextSink& sink) { return std::make_unique<Writer>(sink); };
}

// Converts the files as zelm-list does, through a small sink so that pieces are drained often.
std::string Convert(const MakeWriter& make, const std::vector<File>& files, const geo::DatumShift* shift = nullptr)
{
    // The files are written to disk because ReadTrack reads from a path.
    test::TempDir dir;
    StringSink sink(256);
    const std::unique_ptr<TrackWriter> writer = make(sink);
    DocumentInfo document;
    // fileCount must be set before BeginDocument because writers lay out by it: with one file GPX
    // puts the name and time in metadata, with several it writes each time into the track's desc.
    document.fileCount = files.size();
    writer->BeginDocument(document);
    for (const File& f : files) {
        // Creates "dir" for dir/cut.trc; for a bare name the parent path is empty and the target
        // is the temporary directory itself, which already exists.
        std::filesystem::create_directories(dir.Path() / std::filesystem::path(f.name).parent_path());
        track::Track track = track::ReadTrack(dir.Write(f.name, f.bytes));
        // A file that fails to load is reported and left out of the document, and the remaining
        // files are still written.
        EXPECT_EQ(track.outcome, track::LoadOutcome::Listed) << f.name;
        if (!track.Listed())
            continue;
        // Named as given, as zelm-list names a file from its command line.
        track.path = f.name;
        // TrackName runs again on the short name so a file without a data name is named from
        // cut.trc rather than from the temporary path.
        track.name = track::TrackName(track.header.dataName, f.name);
        // The expected UTC times are nine hours before the recorded ones at this default offset;
        // shift is null except in the Tokyo test.
        WriteTrack(MakeTrackInfo(track, kDefaultUtcOffsetMinutes), shift, *writer);
    }
    // EndDocument writes the closing text before Flush drains what is still buffered, so Text then
    // holds the whole document.
    writer->EndDocument();
    sink.Flush();
    return sink.Text();
}

// One document: a writer, its files in order, and the exact text expected.
struct Case {
    const char* name;
    MakeWriter make;
    std::vector<File> files;
    std::string expected;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Format : public ::testing::TestWithParam<Case> {};

TEST_P(Format, WritesExactly)
{
    // Each expected string is the whole document, so any change in spacing, order or rounding
    // fails.
    const Case& c = GetParam();
    EXPECT_EQ(Convert(c.make, c.files), c.expected);
}

// A decimal comma, grouping and other digits in the C++ global locale, and a decimal comma in the
// C locale where one is installed: no number a writer makes may change.
struct CommaNumbers : std::numpunct<char> {
    // Comma as decimal point, dot as group separator in groups of three: a writer formatting
    // through the global C++ locale would print 1234.5 as 1.234,5.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

class LocaleScope {
public:
    // std::locale::global returns the locale it replaces, which is kept for the destructor.
    LocaleScope() : cpp_(std::locale::global(std::locale(std::locale::classic(), new CommaNumbers)))
    {
        // The first of these C locales that is installed wins; if none is, the C locale stays as
        // it was and only the C++ locale is changed.
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr)
                break;
        }
    }
    // Puts the C++ locale back as it was and leaves the C locale at "C" for the tests that follow.
    ~LocaleScope()
    {
        std::locale::global(cpp_);
        std::setlocale(LC_ALL, "C");
    }
    // Not copyable, so the saved locale is restored by one destructor only.
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    std::locale cpp_;
};

// The same documents as WritesExactly, built inside a LocaleScope, so no number may depend on the
// locale.
TEST_P(Format, SameInAnyLocale)
{
    const Case& c = GetParam();
    LocaleScope scope;
    EXPECT_EQ(Convert(c.make, c.files), c.expected);
}

// Each position moves by the Tokyo datum shift before it is written; the cs2cs results are rounded
// to seven decimals, 35.659489552342 to 35.6594896, and the time is unchanged.
TEST(Datum, TokyoShiftsEveryPosition)
{
    const auto tokyo = geo::DatumShift::Create(geo::Datum::Tokyo);
    ASSERT_TRUE(tokyo) << tokyo.Failure().message;
    // echo "35.656250000000 139.687500000000" | cs2cs -d 12 EPSG:4301 EPSG:4326
    //   35.659489552342	139.684273781011
    // echo "35.659722222222 139.690972222222" | cs2cs -d 12 EPSG:4301 EPSG:4326
    //   35.662961477276	139.687745569182
    EXPECT_EQ(Convert(Make<CsvWriter>(), {Walk()}, &*tokyo),
              "name,point,time,lat,lon\r\n"
              "\"散歩<&>\"\"'\",1,1998-05-03T01:20:30Z,35.6594896,139.6842738\r\n"
              "\"散歩<&>\"\"'\",2,1998-05-03T01:20:30Z,35.6629615,139.6877456\r\n");
}

// Shared opening of each GPX document; only what follows it differs between cases.
const std::string kGpxHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"ZELM 0.1\"\n"
    "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";

const std::string kKmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
    "  <Document>\n";
const std::string kKmlTail = "  </Document>\n</kml>\n";

// A segment of one position is a Point in KML but a line of that position twice in GeoJSON; CSV
// skips left-out records yet keeps record numbers, so gap runs 1, 2, 4; the summary totals 3 + 1 +
// 0 = 4 points, and its period runs from empty's local date to cut's.
const Case kCases[] = {
    {"GpxOneFileHasMetadata", Make<GpxWriter>(), {Walk()},
     kGpxHead +
         "  <metadata>\n"
         "    <name>散歩&lt;&amp;&gt;&quot;&apos;</name>\n"
         "    <time>1998-05-03T01:20:30Z</time>\n"
         "  </metadata>\n"
         "  <trk>\n"
         "    <name>散歩&lt;&amp;&gt;&quot;&apos;</name>\n"
         "    <trkseg>\n"
         "      <trkpt lat=\"35.6562500\" lon=\"139.6875000\"/>\n"
         "      <trkpt lat=\"35.6597222\" lon=\"139.6909722\"/>\n"
         "    </trkseg>\n"
         "  </trk>\n"
         "</gpx>\n"},
    {"GpxGapStartsSegment", Make<GpxWriter>(), {Gap()},
     kGpxHead +
         "  <metadata>\n"
         "    <name>gap</name>\n"
         "    <time>2000-02-28T15:00:00Z</time>\n"
         "  </metadata>\n"
         "  <trk>\n"
         "    <name>gap</name>\n"
         "    <trkseg>\n"
         "      <trkpt lat=\"35.6562500\" lon=\"139.6875000\"/>\n"
         "      <trkpt lat=\"35.6597222\" lon=\"139.6909722\"/>\n"
         "    </trkseg>\n"
         "    <trkseg>\n"
         "      <trkpt lat=\"35.6770833\" lon=\"139.7048611\"/>\n"
         "    </trkseg>\n"
         "  </trk>\n"
         "</gpx>\n"},
    {"GpxSeveralFilesTimeInDesc", Make<GpxWriter>(), {BadDate(), Truncated(), Empty()},
     kGpxHead +
         "  <trk>\n"
         "    <name>bad</name>\n"
         "    <trkseg>\n"
         "      <trkpt lat=\"35.6597222\" lon=\"139.6909722\"/>\n"
         "    </trkseg>\n"
         "  </trk>\n"
         "  <trk>\n"
         "    <name>cut</name>\n"
         "    <desc>2023-12-31T20:00:00Z</desc>\n"
         "    <trkseg>\n"
         "      <trkpt lat=\"35.6770833\" lon=\"139.7048611\"/>\n"
         "    </trkseg>\n"
         "  </trk>\n"
         "  <trk>\n"
         "    <name>empty</name>\n"
         "    <desc>1999-12-31T14:59:59Z</desc>\n"
         "  </trk>\n"
         "</gpx>\n"},
    {"KmlLine", Make<KmlWriter>(), {Walk()},
     kKmlHead +
         "    <Placemark>\n"
         "      <name>散歩&lt;&amp;&gt;&quot;&apos;</name>\n"
         "      <TimeStamp><when>1998-05-03T01:20:30Z</when></TimeStamp>\n"
         "      <LineString>\n"
         "        <tessellate>1</tessellate>\n"
         "        <coordinates>139.6875000,35.6562500\n139.6909722,35.6597222</coordinates>\n"
         "      </LineString>\n"
         "    </Placemark>\n" +
         kKmlTail},
    {"KmlGapIsMultiGeometry", Make<KmlWriter>(), {Gap()},
     kKmlHead +
         "    <Placemark>\n"
         "      <name>gap</name>\n"
         "      <TimeStamp><when>2000-02-28T15:00:00Z</when></TimeStamp>\n"
         "      <MultiGeometry>\n"
         "        <LineString>\n"
         "          <tessellate>1</tessellate>\n"
         "          <coordinates>139.6875000,35.6562500\n139.6909722,35.6597222</coordinates>\n"
         "        </LineString>\n"
         "        <Point>\n"
         "          <coordinates>139.7048611,35.6770833</coordinates>\n"
         "        </Point>\n"
         "      </MultiGeometry>\n"
         "    </Placemark>\n" +
         kKmlTail},
    {"KmlPointsAndNoGeometry", Make<KmlWriter>(), {BadDate(), Truncated(), Empty()},
     kKmlHead +
         "    <Placemark>\n"
         "      <name>bad</name>\n"
         "      <Point>\n"
         "        <coordinates>139.6909722,35.6597222</coordinates>\n"
         "      </Point>\n"
         "    </Placemark>\n"
         "    <Placemark>\n"
         "      <name>cut</name>\n"
         "      <TimeStamp><when>2023-12-31T20:00:00Z</when></TimeStamp>\n"
         "      <Point>\n"
         "        <coordinates>139.7048611,35.6770833</coordinates>\n"
         "      </Point>\n"
         "    </Placemark>\n"
         "    <Placemark>\n"
         "      <name>empty</name>\n"
         "      <TimeStamp><when>1999-12-31T14:59:59Z</when></TimeStamp>\n"
         "    </Placemark>\n" +
         kKmlTail},
    {"GeoJsonLineString", Make<GeoJsonWriter>(), {Walk()},
     "{\"type\":\"FeatureCollection\",\"features\":[\n"
     "{\"type\":\"Feature\",\"properties\":{\"name\":\"散歩<&>\\\"'\",\"time\":\"1998-05-03T01:20:30Z\","
     "\"points\":2,\"left_out\":0,\"length_m\":497.268},"
     "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[139.6875000,35.6562500],[139.6909722,35.6597222]]}}\n"
     "]}\n"},
    {"GeoJsonGapIsMultiLineString", Make<GeoJsonWriter>(), {Gap()},
     "{\"type\":\"FeatureCollection\",\"features\":[\n"
     "{\"type\":\"Feature\",\"properties\":{\"name\":\"gap\",\"time\":\"2000-02-28T15:00:00Z\","
     "\"points\":4,\"left_out\":1,\"length_m\":497.268},"
     "\"geometry\":{\"type\":\"MultiLineString\",\"coordinates\":"
     "[[[139.6875000,35.6562500],[139.6909722,35.6597222]],[[139.7048611,35.6770833],[139.7048611,35.6770833]]]}}\n"
     "]}\n"},
    {"GeoJsonPointsAndNull", Make<GeoJsonWriter>(), {BadDate(), Truncated(), Empty()},
     "{\"type\":\"FeatureCollection\",\"features\":[\n"
     "{\"type\":\"Feature\",\"properties\":{\"name\":\"bad\",\"time\":null,"
     "\"points\":1,\"left_out\":0,\"length_m\":0.000},"
     "\"geometry\":{\"type\":\"Point\",\"coordinates\":[139.6909722,35.6597222]}},\n"
     "{\"type\":\"Feature\",\"properties\":{\"name\":\"cut\",\"time\":\"2023-12-31T20:00:00Z\","
     "\"points\":3,\"left_out\":2,\"length_m\":0.000},"
     "\"geometry\":{\"type\":\"Point\",\"coordinates\":[139.7048611,35.6770833]}},\n"
     "{\"type\":\"Feature\",\"properties\":{\"name\":\"empty\",\"time\":\"1999-12-31T14:59:59Z\","
     "\"points\":0,\"left_out\":0,\"length_m\":0.000},\"geometry\":null}\n"
     "]}\n"},
    {"GeoJsonNoFiles", Make<GeoJsonWriter>(), {}, "{\"type\":\"FeatureCollection\",\"features\":[]}\n"},
    {"CsvQuotesName", Make<CsvWriter>(), {Walk()},
     "name,point,time,lat,lon\r\n"
     "\"散歩<&>\"\"'\",1,1998-05-03T01:20:30Z,35.6562500,139.6875000\r\n"
     "\"散歩<&>\"\"'\",2,1998-05-03T01:20:30Z,35.6597222,139.6909722\r\n"},
    {"CsvSeveralFilesSkipLeftOut", Make<CsvWriter>(), {Gap(), BadDate(), Truncated(), Empty()},
     "name,point,time,lat,lon\r\n"
     "gap,1,2000-02-28T15:00:00Z,35.6562500,139.6875000\r\n"
     "gap,2,2000-02-28T15:00:00Z,35.6597222,139.6909722\r\n"
     "gap,4,2000-02-28T15:00:00Z,35.6770833,139.7048611\r\n"
     "bad,1,,35.6597222,139.6909722\r\n"
     "cut,1,2023-12-31T20:00:00Z,35.6770833,139.7048611\r\n"},
    {"SummaryWalk", Make<SummaryWriter>(), {Walk()},
     "ファイル: walk.trc\n"
     "データ名: 散歩<&>\"'\n"
     "日時: 1998-05-03 10:20:30 (UTC 1998-05-03T01:20:30Z)\n"
     "点数: 2\n"
     "長さ: 0.497 km\n"
     "範囲: 緯度 35.6562500～35.6597222 経度 139.6875000～139.6909722\n"
     "始点: 緯度 35.6562500 経度 139.6875000\n"
     "終点: 緯度 35.6597222 経度 139.6909722\n"},
    {"SummarySeveralFiles", Make<SummaryWriter>(), {Truncated(), BadDate(), Empty()},
     "ファイル: dir/cut.trc\n"
     "データ名: cut\n"
     "日時: 2024-01-01 05:00:00 (UTC 2023-12-31T20:00:00Z)\n"
     "点数: 3 (うち 2 点は位置でないため除外)\n"
     "長さ: 0.000 km\n"
     "範囲: 緯度 35.6770833～35.6770833 経度 139.7048611～139.7048611\n"
     "始点: 緯度 35.6770833 経度 139.7048611\n"
     "終点: 緯度 35.6770833 経度 139.7048611\n"
     "\n"
     "ファイル: bad.trc\n"
     "データ名: bad\n"
     "日時: 不明\n"
     "点数: 1\n"
     "長さ: 0.000 km\n"
     "範囲: 緯度 35.6597222～35.6597222 経度 139.6909722～139.6909722\n"
     "始点: 緯度 35.6597222 経度 139.6909722\n"
     "終点: 緯度 35.6597222 経度 139.6909722\n"
     "\n"
     "ファイル: empty.trc\n"
     "データ名: empty\n"
     "日時: 1999-12-31 23:59:59 (UTC 1999-12-31T14:59:59Z)\n"
     "点数: 0\n"
     "長さ: 0.000 km\n"
     "範囲: なし (位置がありません)\n"
     "\n"
     "合計: 3 ファイル\n"     // totals of several files; the invalid date has no part in the range
     "点数: 4\n"
     "長さ: 0.000 km\n"
     "期間: 1999-12-31～2024-01-01\n"},
};

// The empty prefix and the name lambda give test names such as Format.WritesExactly/KmlLine.
INSTANTIATE_TEST_SUITE_P(, Format, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zelm::formats
