// The offline map: the shipped file read whole, land told from sea, the prefecture index against
// the plain even-odd test, lines through prefectures, damaged files refused, and the outline
// simplified for exports.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "map/offline_map.h"
#include "map/prefecture_index.h"

namespace zelm::map {
namespace {

// Loads the shipped map once for the whole test binary through a function-local static. If loading
// fails, it records a non-fatal failure and returns a default OfflineMap, so each later test fails
// on its own checks instead of all of them stopping on the missing file.
const OfflineMap& Shipped()
{
    static const OfflineMap m = [] {
        auto loaded = OfflineMap::Load("maps/offline.zvec");
        if (!loaded)
            ADD_FAILURE() << loaded.Failure().message;
        // Moving out of the result avoids copying the whole map; the default map is used only when
        // loading failed.
        return loaded ? std::move(loaded).Value() : OfflineMap();
    }();
    return m;
}

const PrefectureIndex& Index()
{
    // Built on first use from Shipped(), so the first call here also triggers the load; both
    // statics then live until the process ends.
    static const PrefectureIndex index(Shipped());
    return index;
}

TEST(OfflineMap, ShippedFileHasThe47PrefecturesAndTheWorld)
{
    const OfflineMap& m = Shipped();
    EXPECT_EQ(m.Attribution(), "Natural Earth");
    PrefectureSet codes;
    int countries = 0;
    for (const OfflineArea& a : m.Areas()) {
        if (a.kind == OfflineAreaKind::Prefecture) {
            // Checked before set, so a code seen a second time is reported; otherwise a duplicate
            // would be hidden in the count of 47 below.
            EXPECT_FALSE(codes[a.code]) << "code " << a.code << " twice";
            codes.set(a.code);
            EXPECT_TRUE(InsideRings(a.rings, a.label)) << a.name << "'s label lies outside it";
        } else {
            ++countries;
        }
    }
    EXPECT_EQ(codes.count(), 47u);
    EXPECT_GT(countries, 150);
    int prefectureBorders = 0, countryBorders = 0;
    for (const OfflineLine& l : m.Lines())
        (l.kind == OfflineLineKind::PrefectureBorder ? prefectureBorders : countryBorders)++;
    EXPECT_GT(prefectureBorders, 60);  // every pair of neighbours has at least one
    EXPECT_GT(countryBorders, 100);
    EXPECT_EQ(Index().Count(), 47);
}

TEST(OfflineMap, NamesByCode)
{
    const struct {
        int code;
        const char* name;
    } cases[] = {{1, "北海道"}, {4, "宮城県"}, {13, "東京都"}, {14, "神奈川県"}, {26, "京都府"}, {47, "沖縄県"}};
    for (const auto& c : cases) {
        bool found = false;
        for (const OfflineArea& a : Shipped().Areas())
            if (a.kind == OfflineAreaKind::Prefecture && a.code == c.code) {
                EXPECT_EQ(a.name, c.name);
                found = true;
            }
        EXPECT_TRUE(found) << c.code;
    }
}

TEST(OfflineMap, LandAndSeaAndPrefectureAt)
{
    const struct {
        const char* what;
        geo::Position p;
        bool land;
        int prefecture;
    } cases[] = {
        {"Sendai station", {38.2601, 140.8822}, true, 4},
        {"off Sendai", {38.20, 141.20}, false, 0},
        {"Tokyo Bay", {35.50, 139.85}, false, 0},
        {"far at sea", {30.0, 150.0}, false, 0},
        {"Shibuya", {35.6580, 139.7016}, true, 13},
        {"Yokohama", {35.4437, 139.6380}, true, 14},
        {"Kyoto", {35.0116, 135.7681}, true, 26},
        {"Sapporo", {43.0621, 141.3544}, true, 1},
        {"Naha", {26.2124, 127.6809}, true, 47},
        {"Seoul", {37.5665, 126.9780}, true, 0},
        {"Paris", {48.8566, 2.3522}, true, 0},
        {"mid-Atlantic", {30.0, -40.0}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Shipped().IsLand(c.p), c.land);
        // At returns 0 both at sea and on land outside Japan, as Seoul and Paris show, while
        // IsLand is true for land in any country.
        EXPECT_EQ(Index().At(c.p), c.prefecture);
    }
}

// The grid must give what the plain even-odd test over every prefecture gives, everywhere.
TEST(PrefectureIndex, AgreesWithThePlainTestOverJapan)
{
    // A fixed seed gives the same 20000 points on each run, so a mismatch can be reproduced from
    // the position printed with it.
    std::mt19937 random(32);
    std::uniform_real_distribution<double> lat(24.0, 46.0), lon(122.0, 146.0);
    int inside = 0;
    for (int i = 0; i < 20000; ++i) {
        const geo::Position p{lat(random), lon(random)};
        int expected = 0;
        for (const OfflineArea& a : Shipped().Areas())
            if (a.kind == OfflineAreaKind::Prefecture && InsideRings(a.rings, p))
                expected = a.code;
        inside += expected ? 1 : 0;
        // ASSERT stops at the first disagreement rather than reporting thousands of them.
        ASSERT_EQ(Index().At(p), expected) << p.latitude << " " << p.longitude;
    }
    EXPECT_GT(inside, 500);  // the sample does reach land
}

TEST(PrefectureIndex, LinesCountEveryPrefectureTheyPassThrough)
{
    const struct {
        const char* what;
        geo::Position a, b;
        std::vector<int> codes;
    } cases[] = {
        {"within Sendai", {38.26, 140.88}, {38.25, 140.86}, {4}},
        {"Shibuya to Yokohama", {35.6580, 139.7016}, {35.4437, 139.6380}, {13, 14}},
        {"Otsuki to Hachioji, across a corner of Kanagawa", {35.61, 138.94}, {35.655, 139.34}, {13, 14, 19}},
        {"by sea across the Boso peninsula", {35.50, 139.85}, {35.30, 140.50}, {12}},
        {"at sea only", {30.0, 150.0}, {31.0, 151.0}, {}},
        {"one point", {35.0116, 135.7681}, {35.0116, 135.7681}, {26}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrefectureSet got;
        // AddLine adds codes to the set it is given. Each line is run both ways because the result
        // must not depend on direction, and a one-point line must yield just the prefecture that
        // holds it.
        Index().AddLine(c.a, c.b, got);
        PrefectureSet expected;
        for (int code : c.codes)
            expected.set(code);
        EXPECT_EQ(got, expected);
        PrefectureSet reversed;
        Index().AddLine(c.b, c.a, reversed);
        EXPECT_EQ(reversed, expected);
    }
}

// Builds a file by hand: magic, two length-prefixed strings, an area count of 1, then two single
// bytes with the code 7 second. Next come the name, two 4-byte values of 50000, ring and point
// counts, a start point and three zigzag varint steps, then one line of two points. For points[2]
// and points[3] to be (1,1) and (1,0), the first varint of each pair must move longitude, at
// 100000 units a degree. That makes the ring the unit square, left open at its end.
TEST(OfflineMap, ReadsASmallFileAndRefusesDamagedOnes)
{
    // zigzag(100000) = 200000 = 0x30d40: varint 0xc0 0x9a 0x0c.
    std::string good = "ZELMVEC1";
    // Writes v little-endian in n bytes; with n of 1 or 2 only the low bytes are written.
    auto u = [&](std::string& s, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto str = [&](std::string& s, const std::string& t) {
        // The prefix counts UTF-8 bytes, so 試験県 takes 9 bytes plus the 2 of its length.
        u(s, static_cast<std::uint32_t>(t.size()), 2);
        s += t;
    };
    str(good, "test");
    str(good, "made here");
    u(good, 1, 4);
    u(good, 2, 1);
    u(good, 7, 1);
    str(good, "試験県");
    u(good, 50000, 4);
    u(good, 50000, 4);
    u(good, 1, 4);
    u(good, 4, 4);
    u(good, 0, 4);
    u(good, 0, 4);
    auto bytes = [&](std::initializer_list<int> list) {
        for (int b : list)
            good += static_cast<char>(b);
    };
    bytes({0xc0, 0x9a, 0x0c, 0x00});  // (+1, 0)
    bytes({0x00, 0xc0, 0x9a, 0x0c});  // (0, +1)
    // zigzag(-100000) = 199999 = 0x30d3f, so the varint differs from the +1 step only in its first
    // byte.
    bytes({0xbf, 0x9a, 0x0c, 0x00});  // (-1, 0)
    u(good, 1, 4);               // one line
    u(good, 1, 1);
    u(good, 2, 4);
    u(good, 0, 4);
    u(good, 0, 4);
    bytes({0x00, 0xc0, 0x9a, 0x0c});  // (0, +1)

    auto m = OfflineMap::Parse(good);
    // Parse reads bytes already in memory, where Load takes a path.
    ASSERT_TRUE(m) << m.Failure().message;
    EXPECT_EQ(m->Name(), "test");
    ASSERT_EQ(m->Areas().size(), 1u);
    const OfflineArea& a = m->Areas()[0];
    EXPECT_EQ(a.code, 7);
    EXPECT_EQ(a.name, "試験県");
    ASSERT_EQ(a.rings.size(), 1u);
    ASSERT_EQ(a.rings[0].points.size(), 4u);
    EXPECT_EQ(a.rings[0].points[2], (geo::Position{1.0, 1.0}));
    EXPECT_EQ(a.rings[0].points[3], (geo::Position{1.0, 0.0}));
    EXPECT_TRUE(m->IsLand({0.5, 0.5}));
    EXPECT_FALSE(m->IsLand({1.5, 0.5}));
    PrefectureIndex index(*m);
    EXPECT_EQ(index.At({0.5, 0.5}), 7);
    EXPECT_EQ(index.At({0.5, 1.5}), 0);
    ASSERT_EQ(m->Lines().size(), 1u);
    EXPECT_EQ(m->Lines()[0].ring.points.back(), (geo::Position{1.0, 0.0}));

    // Each damaged copy differs from good in one way, and the offsets below start from magic 8,
    // "test" 6, "made here" 11 and the 4-byte area count. "cut short" loses the final step's three
    // bytes, and "cut in a name" keeps only the magic and the first string. "a byte too many"
    // shows that bytes after the last line are refused.
    const struct {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"another file", "PNG" + good.substr(3)},
        {"cut short", good.substr(0, good.size() - 3)},
        {"cut in a name", good.substr(0, 14)},
        {"a byte too many", good + "x"},
        {"code 48", [&] {
             std::string s = good;
             // Offset 30 is the second single byte, the code, set to one past the 47 prefectures.
             s[8 + 6 + 11 + 4 + 1] = 48;
             return s;
         }()},
        {"a step of 2^63 units", [&] {
             // The first step's three bytes become a varint of zigzag 2^64 - 1 (-2^63).
             std::string s = good;
             // Offset 66 skips the name's 11 bytes, the two 4-byte values, the ring and point
             // counts and the 8-byte start point, which lands on the first step. Nine 0xff bytes
             // and 0x01 form a 10-byte varint.
             s.replace(8 + 6 + 11 + 4 + 2 + 11 + 8 + 4 + 4 + 8, 3, std::string(9, '\xff') + '\x01');
             return s;
         }()},
        {"a step round the Earth", [&] {
             // At 100000 units a degree, 36,000,001 units is just over 360 degrees in a single
             // step.
             std::string s = good;
             // zigzag(36,000,001 units) = 72,000,002: varint 0x82 0xc4 0xaa 0x22.
             s.replace(8 + 6 + 11 + 4 + 2 + 11 + 8 + 4 + 4 + 8, 3, "\x82\xc4\xaa\x22");
             return s;
         }()},
        {"a ring of two points", [&] {
             std::string s = good;
             // Offset 54 is the low byte of the ring's point count, turning 4 into 2, fewer than
             // the three a ring needs.
             s[8 + 6 + 11 + 4 + 2 + 11 + 8 + 4] = 2;
             return s;
         }()},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(OfflineMap::Parse(c.bytes));
    }
}

TEST(OfflineMap, OutlineForExportsIsSimplifiedAndLimitedToABox)
{
    const OfflineMap& m = Shipped();
    // Besides counting points, the lambda checks that simplification never leaves a ring with
    // fewer than 3 points.
    auto count = [](const std::vector<OutlinePolygon>& polys) {
        std::size_t n = 0;
        for (const auto& p : polys)
            for (const auto& r : p.rings) {
                EXPECT_GE(r.size(), 3u);
                n += r.size();
            }
        return n;
    };
    const GeoBox japan{24, 122, 46, 146};
    // Tolerance 0 keeps every point and larger tolerances drop more, so the counts must fall
    // strictly from full to fine to coarse.
    const auto full = m.Outline(0, japan);
    const auto fine = m.Outline(0.005, japan);
    const auto coarse = m.Outline(0.05, japan);
    EXPECT_GT(count(full), count(fine));
    EXPECT_GT(count(fine), count(coarse));
    int prefectures = 0;
    for (const auto& p : coarse)
        prefectures += p.kind == OfflineAreaKind::Prefecture ? 1 : 0;
    // Even at the coarsest tolerance no prefecture disappears from the outline.
    EXPECT_EQ(prefectures, 47);
    // A one-degree box near Tokyo yields fewer polygons than the box around all of Japan.
    EXPECT_LT(m.Outline(0, {35, 139, 36, 140}).size(), full.size());
    // A simplified ring stays within the tolerance of every point it drops.
    const std::vector<geo::Position> zigzag = {{0, 0}, {0.001, 1}, {0, 2}, {1, 2}, {1, 0}};
    // The middle point lies 0.001 off the chord from (0,0) to (0,2). Under tolerance 0.01 it is
    // dropped, leaving 4 points; under 0.0001 it stays, leaving 5.
    EXPECT_EQ(SimplifyRing(zigzag, 0.01).size(), 4u);
    EXPECT_EQ(SimplifyRing(zigzag, 0.0001).size(), 5u);
}

}  // namespace
}  // namespace zelm::map
