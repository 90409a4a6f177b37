// The TRC driver as GDAL programs see it: the plugin gdal_TRC.so loaded by GDAL's own driver
// manager from the build's plugin folder, then read through GDAL's C++ API.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace zelm {
namespace {

using test::TempDir;
using test::TrackBytes;

// Loads the plugin the way ogrinfo does: GDAL_DRIVER_PATH, then GDALAllRegister().
class PluginEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test; the config option has to be set before GDALAllRegister,
    // because registration is the step that looks in GDAL_DRIVER_PATH for plugins, and setting it
    // later would leave no TRC driver for any test to find.
    void SetUp() override
    {
        // ZELM_GDAL_PLUGIN_DIR is a macro that the build must define; it is also quoted in the
        // first test's failure message.
        CPLSetConfigOption("GDAL_DRIVER_PATH", ZELM_GDAL_PLUGIN_DIR);
        GDALAllRegister();
    }
    // Runs after the last test and releases the driver manager together with every driver it
    // registered, the plugin included.
    void TearDown() override { GDALDestroyDriverManager(); }
};
// Registering at namespace scope makes the call during static initialisation, so the environment
// is in place before any test runs; gtest owns the object from here on, and the pointer is kept
// only to force the call.
const auto* const kPlugin = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

using test::Sample;

// Opens a path as a vector dataset with the TRC driver only, with open options ("NAME=VALUE").
GDALDatasetUniquePtr OpenTrc(const std::string& path, const std::vector<std::string>& options = {})
{
    // CPLStringList keeps its own copies, and List() gives the null-terminated NAME=VALUE array
    // that GDALDataset::Open takes as open options.
    CPLStringList list;
    for (const std::string& o : options)
        list.AddString(o.c_str());
    // The null-terminated allow list restricts probing to TRC, so no other driver can claim the
    // file and a null result means the TRC driver refused it.
    const char* const drivers[] = {"TRC", nullptr};
    // Read-only is asked for explicitly because the driver declines update, as
    // UpdateIsDeclinedSilentlyUnlessErrorsAreAsked checks; the result is null when the open fails.
    return GDALDatasetUniquePtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers,
                                                  list.List(), nullptr));
}

// Every feature of a layer, in order.
std::vector<OGRFeatureUniquePtr> Features(OGRLayer* layer)
{
    std::vector<OGRFeatureUniquePtr> all;
    // Rewinding first means the list always starts at the first feature, even after earlier reads
    // or a change of filter; each returned feature is owned by its unique pointer.
    layer->ResetReading();
    while (OGRFeature* f = layer->GetNextFeature())
        all.emplace_back(f);
    return all;
}

// The one feature of the `tracks` layer.
OGRFeatureUniquePtr TrackFeature(GDALDataset& ds)
{
    // EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions returning
    // void; a missing layer is reported and the caller receives null.
    OGRLayer* tracks = ds.GetLayerByName("tracks");
    EXPECT_NE(tracks, nullptr);
    if (tracks == nullptr)
        return nullptr;
    tracks->ResetReading();
    // Only the first feature is returned; the tests rely on the tracks layer holding exactly one.
    return OGRFeatureUniquePtr(tracks->GetNextFeature());
}

// The lines of a track's geometry as (longitude, latitude) lists.
std::vector<std::vector<std::pair<double, double>>> Lines(const OGRGeometry* geometry)
{
    std::vector<std::vector<std::pair<double, double>>> lines;
    // Each call appends a fresh list and fills it with X as longitude and Y as latitude, in point
    // order.
    const auto add = [&lines](const OGRLineString* line) {
        auto& out = lines.emplace_back();
        for (int i = 0; i < line->getNumPoints(); ++i)
            out.emplace_back(line->getX(i), line->getY(i));
    };
    // A track without geometry yields no lines at all rather than one empty line.
    if (geometry == nullptr)
        return lines;
    // wkbFlatten drops the Z and M flags so a 2.5D line still matches; a geometry of any other
    // type gives an empty result.
    if (wkbFlatten(geometry->getGeometryType()) == wkbLineString) {
        add(geometry->toLineString());
    } else if (wkbFlatten(geometry->getGeometryType()) == wkbMultiLineString) {
        // Iterating the multi-line visits its member lines in order, so segment order is kept.
        for (const OGRLineString* line : *geometry->toMultiLineString())
            add(line);
    }
    return lines;
}

// One stored record: latitude and longitude in 1/28800 degree.
struct Stored {
    // Both values are unsigned, and there are 28800 units per degree, so 90 degrees is 2592000 and
    // 180 degrees is 5184000.
    std::uint32_t latitude;
    std::uint32_t longitude;
};

// Degrees of a stored value, computed here rather than by the code under test.
double Deg(std::uint32_t units) { return units / 28800.0; }

TEST(GdalDriver, RegistersWithTheMetadataGdalProgramsRead)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("TRC");
    ASSERT_NE(driver, nullptr) << "gdal_TRC.so was not loaded from " << ZELM_GDAL_PLUGIN_DIR;
    EXPECT_STREQ(driver->GetMetadataItem(GDAL_DCAP_VECTOR), "YES");
    EXPECT_STREQ(driver->GetMetadataItem(GDAL_DCAP_VIRTUALIO), "YES");
    EXPECT_STREQ(driver->GetMetadataItem(GDAL_DMD_EXTENSION), "trc");
    EXPECT_EQ(driver->GetMetadataItem(GDAL_DCAP_RASTER), nullptr);
    EXPECT_EQ(driver->GetMetadataItem(GDAL_DCAP_CREATE), nullptr) << "the driver reads only";
    const char* longName = driver->GetMetadataItem(GDAL_DMD_LONGNAME);
    ASSERT_NE(longName, nullptr);
    EXPECT_NE(std::string(longName).find("TRAC1.00"), std::string::npos);
    const char* help = driver->GetMetadataItem(GDAL_DMD_HELPTOPIC);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(std::string(help).rfind("https://", 0), 0u) << help;

    // The option list is XML GDAL itself parses, naming both options, their defaults and values.
    const char* list = driver->GetMetadataItem(GDAL_DMD_OPENOPTIONLIST);
    ASSERT_NE(list, nullptr);
    CPLXMLTreeCloser tree(CPLParseXMLString(list));
    ASSERT_NE(tree.get(), nullptr) << list;
    std::vector<std::tuple<std::string, std::string, std::string>> options;
    for (const CPLXMLNode* node = CPLGetXMLNode(tree.get(), "=OpenOptionList")->psChild; node; node = node->psNext) {
        if (node->eType == CXT_Element && EQUAL(node->pszValue, "Option"))
            options.emplace_back(CPLGetXMLValue(node, "name", ""), CPLGetXMLValue(node, "default", ""),
                                 CPLGetXMLValue(node, "type", ""));
    }
    using Option = std::tuple<std::string, std::string, std::string>;
    EXPECT_EQ(options, (std::vector<Option>{{"UTC_OFFSET", "+09:00", "string"}, {"DATUM", "WGS84", "string-select"}}));
}

TEST(GdalDriver, LayersAndFieldsFollowTheGpxDriver)
{
    const auto ds = OpenTrc(Sample("sendai-walk.trc"));
    ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
    EXPECT_STREQ(ds->GetDriver()->GetDescription(), "TRC");
    ASSERT_EQ(ds->GetLayerCount(), 2);

    using Field = std::pair<std::string, OGRFieldType>;
    struct LayerCase {
        const char* name;
        OGRwkbGeometryType geometry;
        std::vector<Field> fields;
        GIntBig features;
    };
    const LayerCase cases[] = {
        {"tracks", wkbLineString,
         {{"name", OFTString}, {"time", OFTDateTime}, {"points", OFTInteger}, {"left_out", OFTInteger},
          {"length_m", OFTReal}},
         1},
        {"track_points", wkbPoint,
         {{"track_fid", OFTInteger}, {"track_seg_id", OFTInteger}, {"track_seg_point_id", OFTInteger},
          {"point", OFTInteger}},
         320},
    };
    for (int i = 0; i < 2; ++i) {
        const LayerCase& c = cases[i];
        SCOPED_TRACE(c.name);
        OGRLayer* layer = ds->GetLayer(i);
        ASSERT_NE(layer, nullptr);
        EXPECT_STREQ(layer->GetName(), c.name);
        OGRFeatureDefn* defn = layer->GetLayerDefn();
        EXPECT_EQ(defn->GetGeomType(), c.geometry);
        std::vector<Field> fields;
        for (int f = 0; f < defn->GetFieldCount(); ++f)
            fields.emplace_back(defn->GetFieldDefn(f)->GetNameRef(), defn->GetFieldDefn(f)->GetType());
        EXPECT_EQ(fields, c.fields);
        const OGRSpatialReference* srs = layer->GetSpatialRef();
        ASSERT_NE(srs, nullptr);
        EXPECT_STREQ(srs->GetAuthorityCode(nullptr), "4326");
        EXPECT_EQ(layer->GetFeatureCount(TRUE), c.features);
        EXPECT_EQ(static_cast<GIntBig>(Features(layer).size()), c.features);
    }

    const OGRFeatureUniquePtr track = TrackFeature(*ds);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->GetFID(), 0);
    EXPECT_STREQ(track->GetFieldAsString("name"), "仙台駅から定禅寺通り");
    EXPECT_EQ(track->GetFieldAsInteger("points"), 320);
    EXPECT_EQ(track->GetFieldAsInteger("left_out"), 0);
    const std::vector<OGRFeatureUniquePtr> points = Features(ds->GetLayerByName("track_points"));
    ASSERT_EQ(points.size(), 320u);
    EXPECT_EQ(points.back()->GetFID(), 319);
    EXPECT_EQ(points.back()->GetFieldAsInteger("point"), 320);
    EXPECT_EQ(points.back()->GetFieldAsInteger("track_seg_point_id"), 319);
    EXPECT_EQ(points.back()->GetFieldAsInteger("track_fid"), 0);
}

TEST(GdalDriver, CoordinatesAreTheStoredValuesExactly)
{
    // The smallest values, the largest still on the Earth, and values whose degrees have no short
    // decimal form.
    const Stored records[] = {
        {1, 1}, {90 * 28800, 180 * 28800 - 1}, {1101853, 4057187}, {7, 28799}, {2592000 - 3, 1},
    };
    // Each record is appended in table order, so feature i must match records[i].
    TrackBytes bytes;
    for (const Stored& r : records)
        bytes.Point(r.latitude, r.longitude);
    TempDir dir;
    const auto ds = OpenTrc(dir.Write("exact.trc", bytes.CountRecords().Bytes()));
    ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();

    const std::vector<OGRFeatureUniquePtr> points = Features(ds->GetLayerByName("track_points"));
    // Every record is a valid position, so each one gives exactly one point feature.
    ASSERT_EQ(points.size(), std::size(records));
    std::vector<std::pair<double, double>> expected;
    // A default OGREnvelope is empty; each Merge widens it to cover one more position, which
    // leaves it the expected extent of both layers.
    OGREnvelope bounds;
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        const OGRPoint* p = points[i]->GetGeometryRef()->toPoint();
        // Exact equality, not a tolerance: the driver's degrees must be the division Deg does.
        EXPECT_EQ(p->getX(), Deg(records[i].longitude));
        EXPECT_EQ(p->getY(), Deg(records[i].latitude));
        expected.emplace_back(Deg(records[i].longitude), Deg(records[i].latitude));
        bounds.Merge(Deg(records[i].longitude), Deg(records[i].latitude));
    }
    const OGRFeatureUniquePtr track = TrackFeature(*ds);
    ASSERT_NE(track, nullptr);
    // With no record left out, all five positions form one line in record order.
    EXPECT_EQ(Lines(track->GetGeometryRef()), (std::vector<std::vector<std::pair<double, double>>>{expected}));

    for (const char* name : {"tracks", "track_points"}) {
        SCOPED_TRACE(name);
        OGRLayer* layer = ds->GetLayerByName(name);
        // The layers claim a fast extent, so GetExtent with bForce FALSE below must still answer,
        // and answer exactly.
        EXPECT_TRUE(layer->TestCapability(OLCFastGetExtent));
        OGREnvelope extent;
        ASSERT_EQ(layer->GetExtent(&extent, FALSE), OGRERR_NONE);
        EXPECT_EQ(extent.MinX, bounds.MinX);
        EXPECT_EQ(extent.MaxX, bounds.MaxX);
        EXPECT_EQ(extent.MinY, bounds.MinY);
        EXPECT_EQ(extent.MaxY, bounds.MaxY);
    }
}

TEST(GdalDriver, NamesAreTheDataNameFromCodePage932OrTheFileName)
{
    struct NameCase {
        const char* label;
        std::string cp932;  // the data name's bytes
        const char* file;
        const char* name;   // the `name` field
    };
    // The padding case has an ideographic space, an ASCII space and CR LF at the end, all of which
    // are trimmed. An empty or all-blank data name falls back to the file name, and the suffix is
    // stripped without regard to case, as "evening.TRC" shows.
    const NameCase cases[] = {
        {"kanji and kana", test::Utf8ToCp932("仙台駅から定禅寺通り"), "a.trc", "仙台駅から定禅寺通り"},
        {"half-width katakana", "\xb6\xc0\xb6\xc5", "a.trc", "ｶﾀｶﾅ"},
        {"padding trimmed", test::Utf8ToCp932("朝の散歩　 \r\n"), "a.trc", "朝の散歩"},
        {"empty: the file name without suffix", "", "morning-walk.trc", "morning-walk"},
        {"only padding: the file name", "   ", "evening.TRC", "evening"},
    };
    // The first three cases write the same file name one after another; each open reads the bytes
    // that case has just written.
    TempDir dir;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto ds = OpenTrc(dir.Write(c.file, TrackBytes().Name(c.cp932).PointAt(38, 140).CountRecords().Bytes()));
        ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
        const OGRFeatureUniquePtr track = TrackFeature(*ds);
        ASSERT_NE(track, nullptr);
        EXPECT_STREQ(track->GetFieldAsString("name"), c.name);
    }
}

// Each BCD byte holds two decimal digits in the order century, year, month, day, hour, minute,
// second. In the first case the local time 2026-10-03 09:15:42 at the default +09:00 becomes
// 00:15:42 UTC on the same day.
TEST(GdalDriver, TimeIsTheHeaderTimeInUtcAtTheOffsetOption)
{
    struct TimeCase {
        const char* label;
        std::array<std::uint8_t, 7> bcd;
        const char* offset;  // UTC_OFFSET, nullptr for the default
        // nullopt means the time field must be null; that is the outcome for an impossible date, a
        // nibble that is not a digit, or hour 24.
        std::optional<std::array<int, 6>> utc;
    };
    const TimeCase cases[] = {
        {"default +09:00", {0x20, 0x26, 0x10, 0x03, 0x09, 0x15, 0x42}, nullptr, {{2026, 10, 3, 0, 15, 42}}},
        {"back over the new year", {0x20, 0x00, 0x01, 0x01, 0x03, 0x00, 0x00}, "+09:00", {{1999, 12, 31, 18, 0, 0}}},
        {"as UTC", {0x19, 0x98, 0x02, 0x28, 0x23, 0x59, 0x59}, "+00:00", {{1998, 2, 28, 23, 59, 59}}},
        {"west of UTC, half hours", {0x19, 0x98, 0x02, 0x28, 0x23, 0x59, 0x59}, "-05:30", {{1998, 3, 1, 5, 29, 59}}},
        {"leap day", {0x20, 0x24, 0x02, 0x29, 0x12, 0x00, 0x00}, nullptr, {{2024, 2, 29, 3, 0, 0}}},
        {"no such day", {0x20, 0x23, 0x02, 0x29, 0x12, 0x00, 0x00}, nullptr, std::nullopt},
        {"not BCD", {0x20, 0x26, 0x1A, 0x03, 0x09, 0x15, 0x42}, nullptr, std::nullopt},
        {"hour 24", {0x20, 0x26, 0x10, 0x03, 0x24, 0x00, 0x00}, nullptr, std::nullopt},
    };
    TempDir dir;
    // The file is created once to obtain a path; each case replaces its contents before it opens
    // the file.
    const std::string path = dir.Write("t.trc", "");
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.label);
        test::WriteTrackFile(path, TrackBytes().DateTime(c.bcd).PointAt(38, 140).CountRecords().Bytes());
        // The first case passes no option at all, so it exercises the driver's default offset
        // rather than an explicit +09:00.
        const auto ds = c.offset ? OpenTrc(path, {std::string("UTC_OFFSET=") + c.offset}) : OpenTrc(path);
        ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
        const OGRFeatureUniquePtr track = TrackFeature(*ds);
        ASSERT_NE(track, nullptr);
        const int field = track->GetFieldIndex("time");
        if (!c.utc) {
            EXPECT_TRUE(track->IsFieldNull(field));
            continue;
        }
        // The parts are laid out as year, month, day, hour, minute, second so the whole array
        // compares with the expected UTC value at once.
        std::array<int, 6> got{};
        float seconds = 0;
        int zone = 0;
        // GetFieldAsDateTime reports false when the field is unset, so a null time fails here
        // rather than comparing zeros.
        ASSERT_TRUE(track->GetFieldAsDateTime(field, &got[0], &got[1], &got[2], &got[3], &got[4], &seconds, &zone));
        // The seconds come back as a float; truncation is exact here because every expected value
        // is a whole second.
        got[5] = static_cast<int>(seconds);
        EXPECT_EQ(got, *c.utc);
        // 100 is GDAL's TZ flag for GMT; any other value would mean the time was left in some
        // local zone.
        EXPECT_EQ(zone, 100) << "GDAL's flag for UTC";
    }
}

TEST(GdalDriver, OptionValuesItCannotHonourFailTheOpen)
{
    // The second string must appear in the error text, so the rejection has to quote the option as
    // given. "9" lacks a sign and minutes, +24:00 is out of range, and NAD27 is not among the
    // DATUM choices.
    const std::pair<const char*, const char*> cases[] = {
        {"UTC_OFFSET=9", "UTC_OFFSET=9"},
        {"UTC_OFFSET=+24:00", "UTC_OFFSET=+24:00"},
        {"DATUM=NAD27", "DATUM=NAD27"},
    };
    for (const auto& [option, message] : cases) {
        SCOPED_TRACE(option);
        // The reset makes sure the message read afterwards comes from this open; the quiet handler
        // keeps the error off stderr while still recording it as the last error.
        CPLErrorReset();
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const auto ds = OpenTrc(Sample("sendai-walk.trc"), {option});
        CPLPopErrorHandler();
        EXPECT_EQ(ds, nullptr);
        EXPECT_NE(std::string(CPLGetLastErrorMsg()).find(message), std::string::npos) << CPLGetLastErrorMsg();
    }
    // Lower-case "tokyo" and a western offset both have to open.
    EXPECT_NE(OpenTrc(Sample("sendai-walk.trc"), {"DATUM=tokyo", "UTC_OFFSET=-03:00"}), nullptr)
        << "values are case-insensitive, as GDAL's own options";
}

TEST(GdalDriver, GapsAndNoFixRecordsSplitTheTrackAndAreLeftOut)
{
    // 91 * 28800 is 2620800 units, one degree past the pole, so the record cannot be a position.
    constexpr std::uint32_t kOff = 91 * 28800;  // a latitude over 90 degrees
    // The five positions lie 10 units apart in both axes, so no two of them are equal.
    const Stored p1{1101000, 4057000}, p2{1101010, 4057010}, p3{1101020, 4057020}, p4{1101030, 4057030},
        p5{1101040, 4057040};
    // In record numbers: 1 is no fix, 2 and 3 are p1 and p2, 4 is off the Earth, 5 is p3, 6 is no
    // fix, and 7 and 8 are p4 and p5.
    const TrackBytes bytes = TrackBytes()
                                 .Point(0, 0)  // 1: no fix yet
                                 .Point(p1.latitude, p1.longitude)
                                 .Point(p2.latitude, p2.longitude)
                                 .Point(kOff, p2.longitude)  // 4: off the Earth
                                 .Point(p3.latitude, p3.longitude)
                                 .Point(0, 0)  // 6: fix lost
                                 .Point(p4.latitude, p4.longitude)
                                 .Point(p5.latitude, p5.longitude)
                                 .CountRecords();
    TempDir dir;
    const auto ds = OpenTrc(dir.Write("gaps.trc", bytes.Bytes()));
    ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();

    // An interior gap makes the layer declare a multi-line even before any feature is read.
    EXPECT_EQ(ds->GetLayerByName("tracks")->GetLayerDefn()->GetGeomType(), wkbMultiLineString);
    const OGRFeatureUniquePtr track = TrackFeature(*ds);
    ASSERT_NE(track, nullptr);
    // points counts all 8 records, while left_out counts the three dropped ones, 1, 4 and 6.
    EXPECT_EQ(track->GetFieldAsInteger("points"), 8);
    EXPECT_EQ(track->GetFieldAsInteger("left_out"), 3);
    // Pairs are built as (longitude, latitude) to match the order Lines uses.
    const auto at = [](Stored s) { return std::pair(Deg(s.longitude), Deg(s.latitude)); };
    // A segment of one position gives it twice, so that it stays a line.
    EXPECT_EQ(Lines(track->GetGeometryRef()),
              (std::vector<std::vector<std::pair<double, double>>>{{at(p1), at(p2)}, {at(p3), at(p3)}, {at(p4), at(p5)}}));

    // (track_seg_id, track_seg_point_id, point) of every position.
    std::vector<std::array<int, 3>> rows;
    // Record 1 leads the file but opens no empty segment; splits happen only at records 4 and 6.
    for (const OGRFeatureUniquePtr& f : Features(ds->GetLayerByName("track_points")))
        rows.push_back({f->GetFieldAsInteger("track_seg_id"), f->GetFieldAsInteger("track_seg_point_id"),
                        f->GetFieldAsInteger("point")});
    // track_seg_id counts segments from 0, track_seg_point_id restarts at 0 in each segment, and
    // point is the 1-based record number; dropped records produce no row.
    EXPECT_EQ(rows, (std::vector<std::array<int, 3>>{{0, 0, 2}, {0, 1, 3}, {1, 0, 5}, {2, 0, 7}, {2, 1, 8}}));

    // Left out only at the ends: still one line.
    const auto single =
        OpenTrc(dir.Write("ends.trc", TrackBytes().Point(0, 0).PointAt(38, 140).PointAt(38.001, 140).Point(0, 0)
                                          .CountRecords().Bytes()));
    // Drops at records 1 and 4 only trim the ends, leaving one segment of two positions, so the
    // layer keeps the plain line type.
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->GetLayerByName("tracks")->GetLayerDefn()->GetGeomType(), wkbLineString);
    EXPECT_EQ(Lines(TrackFeature(*single)->GetGeometryRef()).size(), 1u);

    // No position at all: a track without geometry and layers without extent.
    const auto none = OpenTrc(dir.Write("none.trc", TrackBytes().Point(0, 0).Point(kOff, 1).CountRecords().Bytes()));
    // Both records are dropped, one with no fix and one off the Earth, yet the track feature still
    // exists.
    ASSERT_NE(none, nullptr);
    const OGRFeatureUniquePtr empty = TrackFeature(*none);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetGeometryRef(), nullptr);
    EXPECT_EQ(empty->GetFieldAsInteger("left_out"), 2);
    EXPECT_EQ(none->GetLayerByName("track_points")->GetFeatureCount(TRUE), 0);
    OGREnvelope extent;
    // Even with bForce TRUE there is no extent to report, so GetExtent must return an error.
    EXPECT_NE(none->GetLayerByName("tracks")->GetExtent(&extent, TRUE), OGRERR_NONE);
}

TEST(GdalDriver, TruncatedFileGivesItsWholeRecordsAndWarns)
{
    // Five records claimed, two whole and half of the third present.
    const TrackBytes bytes =
        TrackBytes().Count(5).PointAt(38.25, 140.88).PointAt(38.26, 140.89).PointAt(38.27, 140.9).Truncate(144 + 20);
    // Truncate cuts the built bytes to the given length after the header claims five records.
    TempDir dir;
    const std::string path = dir.Write("cut.trc", bytes.Bytes());
    // The handler is quiet so the expected warning does not reach stderr, but it stays readable as
    // the last error.
    CPLErrorReset();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const auto ds = OpenTrc(path);
    CPLPopErrorHandler();
    ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
    // The open succeeds: a short file is only a warning, not a failure.
    EXPECT_EQ(CPLGetLastErrorType(), CE_Warning);
    // The message gives the whole records found and the records claimed.
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("2 of the 5 records"), std::string::npos) << CPLGetLastErrorMsg();

    const OGRFeatureUniquePtr track = TrackFeature(*ds);
    ASSERT_NE(track, nullptr);
    // points holds the claimed count; the three records that never arrived are counted as left
    // out, 5 - 2 = 3.
    EXPECT_EQ(track->GetFieldAsInteger("points"), 5);
    EXPECT_EQ(track->GetFieldAsInteger("left_out"), 3);
    const std::vector<OGRFeatureUniquePtr> points = Features(ds->GetLayerByName("track_points"));
    ASSERT_EQ(points.size(), 2u);
    // Only the whole records become features, and the second of them carries the second latitude
    // written.
    EXPECT_EQ(points[1]->GetGeometryRef()->toPoint()->getY(), Deg(test::UnitsOf(38.26)));

    // As short as the signature: the count's missing bytes read as 0xFF, so 65535 records are
    // claimed, all missing.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // The file is only the eight signature characters, with no count bytes after them.
    const auto bare = OpenTrc(dir.Write("bare.trc", "TRAC1.00"));
    CPLPopErrorHandler();
    ASSERT_NE(bare, nullptr) << CPLGetLastErrorMsg();
    const OGRFeatureUniquePtr bareTrack = TrackFeature(*bare);
    // Nothing is present, so left_out equals the full claimed count and no feature gets a point.
    EXPECT_EQ(bareTrack->GetFieldAsInteger("points"), 65535);
    EXPECT_EQ(bareTrack->GetFieldAsInteger("left_out"), 65535);
    EXPECT_EQ(bareTrack->GetGeometryRef(), nullptr);
    EXPECT_EQ(bare->GetLayerByName("track_points")->GetFeatureCount(TRUE), 0);
}

// The `length_m` of zelm-list's GeoJSON for a file and datum, as printed (3 decimals).
double ZelmListLength(const std::string& path, const char* datum)
{
    // Without ZELM_BIN_DIR the program is looked up under build/bin, relative to the test's
    // working directory.
    const char* bin = std::getenv("ZELM_BIN_DIR");
    test::ChildProcess list({std::string(bin ? bin : "build/bin") + "/zelm-list", "--format=geojson",
                             std::string("--datum=") + datum, path});
    // A C-based locale makes the child print a period as its decimal point, which strtod in this
    // process parses.
    const test::ProcessResult run = list.Env("LC_ALL=C.UTF-8").Run();
    EXPECT_EQ(run.status, 0) << run.err;
    // The first occurrence of the key is taken; 11 is the key's length including both quotes and
    // the colon, and strtod skips any space before the number.
    const std::size_t at = run.out.find("\"length_m\":");
    EXPECT_NE(at, std::string::npos) << run.out;
    // NaN makes the EXPECT_NEAR in the caller fail whenever the key is missing.
    return at == std::string::npos ? NAN : std::strtod(run.out.c_str() + at + 11, nullptr);
}

TEST(GdalDriver, LengthIsZelmListsGeodesicLengthWithGdalsProjLoaded)
{
    // GDAL links its PROJ; the driver opens PROJ itself when it first measures. Both in one
    // process must give zelm-list's figure, for either datum.
    for (const char* datum : {"wgs84", "tokyo"}) {
        SCOPED_TRACE(datum);
        // The DATUM values are given in lower case, and they are matched without regard to case.
        const auto ds = OpenTrc(Sample("sendai-walk.trc"), {std::string("DATUM=") + datum});
        ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
        const OGRFeatureUniquePtr track = TrackFeature(*ds);
        ASSERT_NE(track, nullptr);
        ASSERT_FALSE(track->IsFieldNull(track->GetFieldIndex("length_m")));
        const double length = track->GetFieldAsDouble("length_m");
        // The floor catches a zero or barely measured length; 0.0005 is half the last of the three
        // printed decimals.
        EXPECT_GT(length, 1000.0);
        EXPECT_NEAR(length, ZelmListLength(Sample("sendai-walk.trc"), datum), 0.0005);
    }
}

TEST(GdalDriver, TokyoDatumDeclaresEpsg4301AndKeepsTheStoredValues)
{
    // The same file is opened twice, once with the default datum, so their features can be
    // compared.
    const auto wgs84 = OpenTrc(Sample("sendai-walk.trc"));
    const auto tokyo = OpenTrc(Sample("sendai-walk.trc"), {"DATUM=TOKYO"});
    ASSERT_NE(wgs84, nullptr);
    ASSERT_NE(tokyo, nullptr);
    for (const char* name : {"tracks", "track_points"}) {
        SCOPED_TRACE(name);
        const OGRSpatialReference* srs = tokyo->GetLayerByName(name)->GetSpatialRef();
        ASSERT_NE(srs, nullptr);
        EXPECT_STREQ(srs->GetAuthorityCode(nullptr), "4301");
        // EPSG:4301 declares latitude first, so the mapping {2, 1} tells GDAL that a geometry's X
        // is the CRS's second axis, longitude.
        EXPECT_EQ(srs->GetDataAxisToSRSAxisMapping(), (std::vector<int>{2, 1})) << "longitude first";
        const std::vector<OGRFeatureUniquePtr> a = Features(wgs84->GetLayerByName(name));
        const std::vector<OGRFeatureUniquePtr> b = Features(tokyo->GetLayerByName(name));
        ASSERT_EQ(a.size(), b.size());
        // The datum changes only the declared CRS: every geometry must equal its WGS84
        // counterpart.
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_TRUE(a[i]->GetGeometryRef()->Equals(b[i]->GetGeometryRef())) << i;
    }
}

TEST(GdalDriver, ReadsThroughGdalsVirtualFileSystems)
{
    TempDir dir;
    const std::string bytes = test::ReadFile(Sample("sendai-walk.trc"));
    const std::string base = dir.Path().string();
    // Writes bytes to a path of GDAL's virtual file system.
    const auto put = [&bytes](const std::string& path) {
        VSILFILE* fp = VSIFOpenL(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr) << path;
        EXPECT_EQ(VSIFWriteL(bytes.data(), 1, bytes.size(), fp), bytes.size());
        // The file has to be closed before it is read back; for the zip this is what completes the
        // archive.
        VSIFCloseL(fp);
    };
    // The file is written as a member inside a subfolder of a zip, as a gzip stream, and in
    // memory.
    put("/vsizip/" + base + "/walks.zip/2026/sendai-walk.trc");
    put("/vsigzip/" + base + "/sendai-walk.trc.gz");
    put("/vsimem/zelm/sendai-walk.trc");
    const std::string paths[] = {
        "/vsizip/" + base + "/walks.zip/2026/sendai-walk.trc",
        "/vsigzip/" + base + "/sendai-walk.trc.gz",
        "/vsimem/zelm/sendai-walk.trc",
        dir.Write("no-suffix", bytes),  // the signature tells it, not the name
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Any driver may answer: the TRC driver must be the one that does.
        const GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
        ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
        EXPECT_STREQ(ds->GetDriver()->GetDescription(), "TRC");
        EXPECT_EQ(ds->GetLayerByName("track_points")->GetFeatureCount(TRUE), 320);
        EXPECT_EQ(Features(ds->GetLayerByName("track_points")).size(), 320u);
        EXPECT_STREQ(TrackFeature(*ds)->GetFieldAsString("name"), "仙台駅から定禅寺通り");
    }
    // A /vsimem file lives in process memory until it is unlinked; removing the temporary
    // directory does not free it.
    VSIUnlink("/vsimem/zelm/sendai-walk.trc");
}

TEST(GdalDriver, OtherFilesAreNotClaimed)
{
    using namespace std::string_literals;
    // Each case must be turned down by both identification and open, including a nearby version, a
    // lower-case signature, a signature one byte short, and an empty file.
    const std::pair<const char*, std::string> cases[] = {
        {"text named x.trc", "Notes from the walk\nno track in here\n"},
        {"another version", TrackBytes().Signature("TRAC1.01").PointAt(38, 140).Bytes()},
        {"lower case", TrackBytes().Signature("trac1.00").Bytes()},
        {"signature cut short", "TRAC1.0"},
        {"empty", ""},
    };
    TempDir dir;
    const char* const onlyTrc[] = {"TRC", nullptr};
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        const std::string path = dir.Write("x.trc", bytes);
        // With only TRC allowed, a null handle means the TRC driver's identify refused the bytes.
        GDALDriverH identified = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_VECTOR, onlyTrc, nullptr);
        EXPECT_EQ(identified, nullptr);
        // The quiet handler keeps the messages of a failed open off stderr.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        EXPECT_EQ(OpenTrc(path), nullptr);
        CPLPopErrorHandler();
    }
}

// Every error and warning GDAL reports while it lives, with its message.
class ErrorsSeen {
public:
    // The previous error is cleared and this object is passed as the handler's user data, so
    // Record can find it again.
    ErrorsSeen()
    {
        CPLErrorReset();
        CPLPushErrorHandlerEx(Record, this);
    }
    // Handlers form a stack, so nested ErrorsSeen objects have to be destroyed in reverse order,
    // which scoping gives.
    ~ErrorsSeen() { CPLPopErrorHandler(); }
    // Copying is deleted because the pushed handler holds this object's address.
    ErrorsSeen(const ErrorsSeen&) = delete;
    ErrorsSeen& operator=(const ErrorsSeen&) = delete;

    const std::vector<std::string>& Messages() const { return messages_; }

private:
    // The object comes from the active handler's user data; CE_None and CE_Debug reports are
    // ignored.
    static void CPL_STDCALL Record(CPLErr type, CPLErrorNum, const char* message)
    {
        if (type == CE_Warning || type == CE_Failure || type == CE_Fatal)
            static_cast<ErrorsSeen*>(CPLGetErrorHandlerUserData())->messages_.emplace_back(message);
    }
    std::vector<std::string> messages_;
};

// Programs that can edit (QGIS, ogrinfo without -ro) ask for update first and open read-only when
// that fails: the first try fails without a word, through every registered driver as they open
// files, unless the caller asks for errors; then read-only opens without one.
TEST(GdalDriver, UpdateIsDeclinedSilentlyUnlessErrorsAreAsked)
{
    const std::string path = Sample("sendai-walk.trc");
    const struct {
        const char* label;
        unsigned flags;
        bool saysWhy;
    } cases[] = {
        {"update", GDAL_OF_VECTOR | GDAL_OF_UPDATE, false},
        {"update, any kind", GDAL_OF_UPDATE, false},
        {"update with errors asked for", GDAL_OF_VECTOR | GDAL_OF_UPDATE | GDAL_OF_VERBOSE_ERROR, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ErrorsSeen errors;
        // Each way of asking for update has to fail.
        const GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), c.flags));
        EXPECT_EQ(ds, nullptr);
        if (c.saysWhy) {
            // With verbose errors exactly one message is wanted, and it must say the driver is
            // read-only.
            ASSERT_EQ(errors.Messages().size(), 1u);
            EXPECT_NE(errors.Messages()[0].find("read-only"), std::string::npos) << errors.Messages()[0];
        } else {
            EXPECT_TRUE(errors.Messages().empty()) << errors.Messages()[0];
            // The last error must also stay clear, so no error was set without reaching the
            // handler.
            EXPECT_EQ(CPLGetLastErrorType(), CE_None) << CPLGetLastErrorMsg();
        }
    }
    // The classic C API of the vector programs asks for update without asking for errors.
    {
        ErrorsSeen errors;
        // TRUE asks for update access; a dataset, if one is opened anyway, is destroyed so it does
        // not leak.
        OGRDataSourceH classic = OGROpen(path.c_str(), TRUE, nullptr);
        EXPECT_EQ(classic, nullptr);
        if (classic != nullptr)
            OGR_DS_Destroy(classic);
        EXPECT_TRUE(errors.Messages().empty());
    }
    // The retry read-only, as those programs make it.
    ErrorsSeen errors;
    // Read-only opens are accepted by the driver without reporting anything.
    const GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->GetDriverName(), "TRC");
    EXPECT_EQ(ds->GetAccess(), GA_ReadOnly);
    EXPECT_TRUE(errors.Messages().empty());
}

TEST(GdalDriver, FastCountAndRandomReadAgreeWithFilters)
{
    const auto ds = OpenTrc(Sample("sendai-walk.trc"));
    ASSERT_NE(ds, nullptr);
    OGRLayer* points = ds->GetLayerByName("track_points");
    // Both shortcuts are claimed while no filter is set.
    EXPECT_TRUE(points->TestCapability(OLCFastFeatureCount));
    EXPECT_TRUE(points->TestCapability(OLCRandomRead));

    // Random read gives the feature iteration gives.
    const std::vector<OGRFeatureUniquePtr> all = Features(points);
    ASSERT_EQ(all.size(), 320u);
    // FIDs run from 0 in iteration order, so FID 100 must equal the 101st iterated feature.
    const OGRFeatureUniquePtr f100(points->GetFeature(100));
    ASSERT_NE(f100, nullptr);
    EXPECT_TRUE(f100->Equal(all[100].get()));
    // 320 is one past the last FID and -1 is negative; neither may return a feature.
    EXPECT_EQ(OGRFeatureUniquePtr(points->GetFeature(320)), nullptr);
    EXPECT_EQ(OGRFeatureUniquePtr(points->GetFeature(-1)), nullptr);

    // An attribute filter: counted by GDAL, not by the shortcut.
    ASSERT_EQ(points->SetAttributeFilter("point > 300"), OGRERR_NONE);
    // While an attribute filter is set, the layer must stop claiming the fast count.
    EXPECT_FALSE(points->TestCapability(OLCFastFeatureCount));
    EXPECT_EQ(points->GetFeatureCount(TRUE), 20);
    EXPECT_EQ(Features(points).size(), 20u);
    // Clearing the filter here keeps it from affecting the spatial part below.
    points->SetAttributeFilter(nullptr);

    // A spatial filter around the first point's longitude: the same count as iterating.
    const double x = all[0]->GetGeometryRef()->toPoint()->getX();
    // The box reaches from just west of the first point to 180 east, so it holds that point but,
    // as the next checks require, not every point.
    points->SetSpatialFilterRect(x - 1e-9, -90, 180, 90);
    const std::size_t east = Features(points).size();
    EXPECT_GT(east, 0u);
    EXPECT_LT(east, 320u);
    // The count under the spatial filter must match what iteration returned.
    EXPECT_EQ(points->GetFeatureCount(TRUE), static_cast<GIntBig>(east));
    points->SetSpatialFilter(nullptr);
    // After the filter is cleared, the full 320 features are counted again.
    EXPECT_EQ(points->GetFeatureCount(TRUE), 320);
}

}  // namespace
}  // namespace zelm
