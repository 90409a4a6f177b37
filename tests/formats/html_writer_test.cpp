// The web page writer: what reaches the page's data block and policy, how far positions are
// thinned, how large a long walk's page is, and the texts handed between programs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/html_writer.h"
#include "formats/text_sink.h"
#include "formats/track_feed.h"
#include "formats/track_info.h"
#include "formats/web_assets.h"
#include "tests/support/test_files.h"
#include "track/track.h"

namespace zelm::formats {
namespace {

using test::TrackBytes;

struct File {
    std::string name;  // the path the track is named by (its file name is shown)
    std::string bytes;
};

struct PageOptions {
    const WebBaseMaps* maps = nullptr;
    bool full = false;
    const std::vector<double>* heights = nullptr;  // every track's heights by record, when asked
};

std::string Page(const std::vector<File>& files, const PageOptions& options = {})
{
    test::TempDir dir;
    StringSink sink(4096);
    HtmlWriter writer(sink);
    DocumentInfo document;
    document.fileCount = files.size();
    document.baseMaps = options.maps;
    document.fullDetail = options.full;
    document.heights = options.heights != nullptr;
    writer.BeginDocument(document);
    int n = 0;
    for (const File& f : files) {
        track::Track track = track::ReadTrack(dir.Write("t" + std::to_string(n++) + ".trc", f.bytes));
        EXPECT_TRUE(track.Listed()) << f.name;
        track.path = f.name;
        track.name = track::TrackName(track.header.dataName, f.name);
        TrackInfo info = MakeTrackInfo(track, kDefaultUtcOffsetMinutes);
        info.heights = options.heights;
        WriteTrack(info, nullptr, writer);
    }
    writer.EndDocument();
    sink.Flush();
    return sink.Text();
}

// The page's data block: what stands between its opening tag and the first "</script>" after it.
std::string DataBlock(const std::string& page)
{
    const std::string open = "<script type=\"application/json\" id=\"zelm-data\">";
    const std::size_t start = page.find(open);
    EXPECT_NE(start, std::string::npos);
    const std::size_t end = page.find("</script>", start);
    EXPECT_NE(end, std::string::npos);
    return page.substr(start + open.size(), end - start - open.size());
}

std::size_t Count(const std::string& text, const std::string& piece)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST(HtmlPage, HostileNamesStayInsideTheDataAsEscapedText)
{
    // A data name that would end the script element, open a comment and break out of quotes; a
    // file name with an image that runs code and the line separators JavaScript once took as
    // line ends.
    const std::string name = "</script><!--\"'&";
    const std::string file = "dir/<img src=x onerror=alert(1)>\u2028\u2029.trc";
    const std::string page =
        Page({{file, TrackBytes().DateTime(1998, 5, 3, 10, 20, 30).Name(name).PointAt(38.26, 140.88).PointAt(38.27, 140.89).CountRecords().Bytes()}});
    const std::string data = DataBlock(page);
    for (const char* raw : {"<", ">", "&", "\u2028", "\u2029"})
        EXPECT_EQ(data.find(raw), std::string::npos) << raw;
    EXPECT_NE(data.find("\"name\":\"\\u003c/script\\u003e\\u003c!--\\\"'\\u0026\""), std::string::npos) << data;
    EXPECT_NE(data.find("\"file\":\"\\u003cimg src=x onerror=alert(1)\\u003e\\u2028\\u2029.trc\""), std::string::npos)
        << data;
    // Leaflet, the data and the page's own code: no other script element opens or ends.
    EXPECT_EQ(Count(page, "<script"), 3u);
    EXPECT_EQ(Count(page, "</script>"), 3u);
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
}

TEST(HtmlPage, PolicyNamesTheScriptsStylesAndTileServersOnly)
{
    WebBaseMaps maps;
    maps.maps = {{"a", "A", "https://tiles.example.org/{z}/{x}/{y}.png", "", 0, 18, false},
                 {"b", "B", "http://127.0.0.1:8080/t/{z}/{x}/{y}.png", "", 0, 18, false},
                 {"c", "C", "https://tiles.example.org/other/{z}/{x}/{y}.png", "", 0, 18, false},
                 {"bad", "Bad", "https://x.org;script-src */{z}/{x}/{y}", "", 0, 18, false}};
    maps.shown = "b";
    const std::string page = Page({}, {&maps});
    const std::string policy = "default-src 'none'; script-src '" + std::string(web::kLeafletScriptHash) + "' '" +
                               std::string(web::kPageScriptHash) + "'; style-src '" +
                               std::string(web::kLeafletStyleHash) + "' '" + std::string(web::kPageStyleHash) +
                               "'; img-src data: https://tiles.example.org http://127.0.0.1:8080; base-uri 'none';"
                               " form-action 'none'";
    EXPECT_NE(page.find("content=\"" + policy + "\""), std::string::npos) << page.substr(0, 800);
    // The map whose address cannot be named in the policy is not offered.
    const std::string data = DataBlock(page);
    EXPECT_EQ(data.find("\"id\":\"bad\""), std::string::npos);
    EXPECT_NE(data.find("\"shown\":\"b\""), std::string::npos);
    // What the hashes name is what the page holds, whole.
    EXPECT_NE(page.find("<script>" + std::string(web::kLeafletScript) + "</script>"), std::string::npos);
    EXPECT_NE(page.find("<script>" + std::string(web::kPageScript) + "</script>"), std::string::npos);
    EXPECT_NE(page.find("<style>" + std::string(web::kLeafletStyle) + "</style>"), std::string::npos);
    EXPECT_NE(page.find("<style>" + std::string(web::kPageStyle) + "</style>"), std::string::npos);
    // Nothing but tiles is ever loaded: no address of any other file.
    EXPECT_EQ(web::kLeafletStyle.find("url(images/"), std::string_view::npos);
    EXPECT_EQ(web::kLeafletScript.find("sourceMappingURL"), std::string_view::npos);
}

TEST(HtmlPage, TileOrigins)
{
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://cyberjapandata.gsi.go.jp/xyz/std/{z}/{x}/{y}.png", "https://cyberjapandata.gsi.go.jp"},
        {"http://127.0.0.1:8080/{z}/{x}/{y}.png", "http://127.0.0.1:8080"},
        {"https://{s}.tile.example.org/{z}/{x}/{y}.png", "https://*.tile.example.org"},
        {"https://[::1]:9000/{z}/{x}/{y}", "https://[::1]:9000"},
        {"https://tiles.example.org?z={z}&x={x}&y={y}", "https://tiles.example.org"},
        {"ftp://tiles.example.org/{z}/{x}/{y}", ""},
        {"https://a.{s}.example.org/{z}/{x}/{y}", ""},  // only a leading label may vary
        {"https://user@example.org/{z}/{x}/{y}", ""},
        {"https://x.org;script-src/{z}/{x}/{y}", ""},
        {"https://x.org 'unsafe-inline'/{z}", ""},
        {"https:///{z}/{x}/{y}", ""},
        {"https://a..b/{z}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TileOrigin(c.url), c.origin) << c.url;
}

TEST(HtmlPage, CreditsKeepTextAndWebLinksOnly)
{
    const struct {
        const char* html;
        std::vector<CreditPiece> pieces;
    } cases[] = {
        {"<a href=\"https://maps.gsi.go.jp/development/ichiran.html\">地理院タイル</a>",
         {{"地理院タイル", "https://maps.gsi.go.jp/development/ichiran.html"}}},
        {"&copy; <a href='https://www.openstreetmap.org/copyright'>OpenStreetMap</a> contributors",
         {{"© ", ""}, {"OpenStreetMap", "https://www.openstreetmap.org/copyright"}, {" contributors", ""}}},
        {"<a href=javascript:alert(1)>click</a>", {{"click", ""}}},
        {"<img src=x onerror=alert(1)>Tiles<script>alert(2)</script>", {{"Tilesalert(2)", ""}}},
        {"<b>Bold</b> &lt;i&gt; &#x41;&#66; &bogus; &amp", {{"Bold <i> AB &bogus; &amp", ""}}},
        {"<A HREF=\"HTTPS://x.org/?a=1&amp;b=2\" onclick=\"x()\">X</A><!-- <a href=https://y> -->.",
         {{"X", "HTTPS://x.org/?a=1&b=2"}, {".", ""}}},
        {"<a href=\"https://x.org/\\\"onmouseover=1\">x</a>", {{"x", ""}}},
        {"text <a href=\"https://x.org", {{"text ", ""}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CreditPieces(c.html), c.pieces) << c.html;
    // The page holds the pieces as data; no tag of the credit reaches it.
    WebBaseMaps maps;
    maps.maps = {{"m", "M", "https://t.example.org/{z}/{x}/{y}", "<img src=x onerror=alert(1)><a href=\"https://t.example.org/terms\">©T</a>", 0, 18, false}};
    const std::string data = DataBlock(Page({}, {&maps}));
    EXPECT_NE(data.find("\"credit\":[[\"©T\",\"https://t.example.org/terms\"]]"), std::string::npos) << data;
    EXPECT_EQ(data.find("onerror"), std::string::npos);
}

// A line along the equator or along the 60th parallel, its middle point `offset` millionths of a
// degree to the north.
std::vector<PagePoint> Bent(double latitude, std::int32_t offset)
{
    const auto lat = static_cast<std::int32_t>(latitude * 1e6);
    return {{1, lat, 140000000}, {2, lat + offset, 140000500}, {3, lat, 140001000}};
}

TEST(HtmlPage, ThinsOnlyWhatIsUnderAPixelAtTheDeepestZoom)
{
    // One pixel at zoom 19 on the equator is 360 / 2^27 = 2.68 millionths of a degree; at 60°
    // north the map is stretched twice as much, so half of that is a pixel.
    const struct {
        double latitude;
        std::int32_t offset;
        std::size_t kept;
    } cases[] = {
        {0, 0, 2}, {0, 1, 2}, {0, 2, 2}, {0, 3, 3}, {0, 10, 3}, {0, -3, 3},
        {60, 1, 2}, {60, 2, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThinForPage(Bent(c.latitude, c.offset)).size(), c.kept) << c.latitude << " " << c.offset;
    // A tolerance of its own: 5 pixels swallow a 10-millionth bend on the equator (3.7 pixels).
    EXPECT_EQ(ThinForPage(Bent(0, 10), 5.0).size(), 2u);

    // The ends stay, records at one spot become one, and numbers go with their positions.
    const std::vector<PagePoint> run = {{1, 0, 0}, {2, 0, 0}, {3, 0, 500}, {4, 0, 1000}, {5, 0, 1000}, {6, 400, 1000}};
    const std::vector<PagePoint> kept = ThinForPage(run);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].index, 1u);
    EXPECT_EQ(kept[1].index, 4u);
    EXPECT_EQ(kept[2].index, 6u);
    EXPECT_EQ(ThinForPage({}).size(), 0u);
    EXPECT_EQ(ThinForPage({{7, 1, 1}}).size(), 1u);
}

TEST(HtmlPage, SegmentsHoldNumbersAndPositionsAsDifferences)
{
    // A, B, a record off the Earth, then D: two runs, numbered as the file numbers them.
    const std::string page = Page({{"gap.trc", TrackBytes()
                                                  .Name("gap")
                                                  .Point(1026900, 4023000)
                                                  .Point(1027000, 4023100)
                                                  .Point(0xFFFFFF, 0xFFFFFF)
                                                  .Point(1027500, 4023500)
                                                  .CountRecords()
                                                  .Bytes()}});
    // 1026900 / 28800 = 35.65625, 4023000 / 28800 = 139.6875; B is 100 units (3472.2 millionths)
    // further on each; D is 35.6770833, 139.7048611.
    EXPECT_NE(DataBlock(page).find("\"points\":4,\"shown\":3,\"length\":497.3,\"segments\":"
                                   "[[1,35656250,139687500,1,3472,3472],[4,35677083,139704861]]}"),
              std::string::npos)
        << DataBlock(page);
}

TEST(HtmlPage, AscentOnlyWhenHeightsWereAsked)
{
    const File climb{"climb.trc", TrackBytes().Name("climb").PointAt(38, 140).PointAt(38.01, 140).PointAt(38.02, 140).CountRecords().Bytes()};
    EXPECT_EQ(DataBlock(Page({climb})).find("\"ascent\""), std::string::npos);
    EXPECT_NE(DataBlock(Page({climb})).find("\"heights\":false"), std::string::npos);
    const std::vector<double> heights = {100, 160, 250};
    const std::string data = DataBlock(Page({climb}, {nullptr, false, &heights}));
    EXPECT_NE(data.find("\"heights\":true"), std::string::npos);
    EXPECT_NE(data.find("\"ascent\":150.0,"), std::string::npos) << data;
    const std::vector<double> none = {std::nan(""), std::nan(""), std::nan("")};
    EXPECT_NE(DataBlock(Page({climb}, {nullptr, false, &none})).find("\"ascent\":null,"), std::string::npos);
}

TEST(HtmlPage, ALongWalkStaysUnderTwoAndAHalfMegabytes)
{
    // 65,535 points, a fix every 4 m weaving through a city, as a logger's longest track.
    TrackBytes walk;
    walk.Name("long walk");
    double lat = 38.26015, lon = 140.88230, heading = 290 * M_PI / 180;
    for (int i = 0; i < 65535; ++i) {
        walk.PointAt(lat, lon);
        heading += 0.03 * std::sin(i / 7.0) + (i % 50 == 49 ? 60 * M_PI / 180 : 0);
        lat += 0.000036 * std::cos(heading);
        lon += 0.000046 * std::sin(heading);
    }
    walk.CountRecords();
    const std::string thinned = Page({{"long.trc", walk.Bytes()}});
    const std::string full = Page({{"long.trc", walk.Bytes()}}, {nullptr, true});
    EXPECT_LE(thinned.size(), 2'500'000u);
    EXPECT_LE(full.size(), 2'500'000u);
    EXPECT_LT(thinned.size(), full.size());
    EXPECT_NE(DataBlock(full).find("\"points\":65535,\"shown\":65535,"), std::string::npos);
    std::cout << "page of a 65,535-point walk: " << thinned.size() << " bytes thinned, " << full.size()
              << " bytes with --full\n";
}

TEST(HtmlPage, OutlineRingsAreClosedDifferences)
{
    WebBaseMaps maps;
    maps.outline = {{{38.0, 140.0}, {38.5, 140.0}, {38.5, 141.25}}, {{1.0, 2.0}}};
    // One ring, closed by its first position again; a ring of one position is no line.
    EXPECT_NE(DataBlock(Page({}, {&maps})).find("\"outline\":[[38000000,140000000,500000,0,0,1250000,-500000,-1250000]],"),
              std::string::npos)
        << DataBlock(Page({}, {&maps}));
}

TEST(HtmlPage, BaseMapsTextRoundTrips)
{
    WebBaseMaps maps;
    maps.shown = "a\tb";
    maps.maps = {{"a\tb", "Name\nwith\\lines", "https://x.org/{z}/{x}/{y}", "<a href=\"https://x\">x</a>", 2, 18, true},
                 {"osm", "OSM", "https://tile.example.org/{z}/{x}/{y}.png", "", 0, 19, false}};
    maps.outline = {{{38.25, 140.875}, {-33.5, -70.0625}, {38.3, 141.0}}, {{1.0, 2.0}, {3.0, 4.0}}};
    const std::optional<WebBaseMaps> back = ParseBaseMapsText(BaseMapsText(maps));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->shown, maps.shown);
    ASSERT_EQ(back->maps.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back->maps[i].id, maps.maps[i].id);
        EXPECT_EQ(back->maps[i].name, maps.maps[i].name);
        EXPECT_EQ(back->maps[i].urlTemplate, maps.maps[i].urlTemplate);
        EXPECT_EQ(back->maps[i].attribution, maps.maps[i].attribution);
        EXPECT_EQ(back->maps[i].minZoom, maps.maps[i].minZoom);
        EXPECT_EQ(back->maps[i].maxZoom, maps.maps[i].maxZoom);
        EXPECT_EQ(back->maps[i].tmsRows, maps.maps[i].tmsRows);
    }
    EXPECT_EQ(back->outline, maps.outline);
    for (const char* broken : {"", "shown\tx", "map\ta\tb\tc\td\t0\t1\txyz\n", "shown\tx\nmap\ta\tb\tc\td\t5\t1\txyz\n",
                               "shown\tx\nmap\ta\tb\tc\td\t0\t31\txyz\n", "shown\tx\\q\n", "shown\tx\nshown\ty\n",
                               "shown\tx\nmap\ta\tb\tc\td\t0\t1\tother\n", "shown\tx\nring\t1 2 3\n",
                               "shown\tx\nring\t1,2\n", "shown\tx\nring\t90000001 0\n", "shown\tx\nring\t1 2 \n"})
        EXPECT_FALSE(ParseBaseMapsText(broken)) << broken;
}

}  // namespace
}  // namespace zelm::formats
