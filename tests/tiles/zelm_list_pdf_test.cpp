// zelm-list --format=pdf, run as a program (zelm-list hands it to zelm-maps), its pages read back
// by poppler's tools: the scale measured on pages rendered at 600 dpi (pdftoppm), the text of
// every page (pdftotext), the fonts (pdffonts) and the paper (pdfinfo); the tiles asked of a
// server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "geo/track_shape.h"
#include "tests/support/trc_fixture.h"
#include "tests/tiles/tile_server.h"

namespace zelm::tiles {
namespace {

using testing::Behaviour;
using testing::TileServer;

constexpr double kDegree = std::numbers::pi / 180;

struct ListRun {
    int status = -1;
    QByteArray out;
    QString err;
};

class ZelmListPdfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A page at 600 dpi is 140 MB of pixels.
        QImageReader::setAllocationLimit(1024);
        ASSERT_TRUE(home_.isValid());
        for (const char* dir : {"data/zelm/maps", "system", "cache"})
            ASSERT_TRUE(QDir(home_.path()).mkpath(QString::fromLatin1(dir)));
    }

    QString Path(const QString& name) const { return home_.path() + "/" + name; }

    void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A TileJSON source "local" on the server, with a credit of its own for paper.
    void WriteSource(const TileServer& server)
    {
        WriteFile(home_.path() + "/data/zelm/maps/local.json",
                  QStringLiteral(R"({"tilejson": "3.0.0", "name": "Local", "tiles": ["%1"], "minzoom": 0,)"
                                 R"( "maxzoom": 18, "attribution": "© local tiles",)"
                                 R"( "printAttribution": "出典：試験地図に軌跡を追記して作成"})")
                      .arg(server.UrlTemplate())
                      .toUtf8());
    }

    // A track file of the positions, named 試験歩行, recorded on 1998-05-03; its path.
    QString Track(const QString& name, const std::vector<geo::Position>& points)
    {
        test::TrackBytes bytes;
        bytes.DateTime(1998, 5, 3, 10, 20, 30).Name("\x8e\x8e\x8c\xb1\x95\xe0\x8d\x73");
        for (const geo::Position& p : points)
            bytes.PointAt(p.latitude, p.longitude);
        bytes.CountRecords();
        const QString path = Path(name + ".trc");
        WriteFile(path, QByteArray::fromStdString(bytes.Bytes()));
        return path;
    }

    ListRun RunList(const QStringList& args, const QString& tileWait = QStringLiteral("20"))
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home_.path() + QStringLiteral("/system"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("ZELM_TILE_WAIT"), tileWait);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ZELM_TEST_BIN_DIR "/zelm-list"), args);
        ListRun run;
        if (!process.waitForStarted())
            return run;
        // A server in this test answers while the event loop turns.
        QDeadlineTimer deadline(300000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process.waitForFinished(5);
            run.out += process.readAllStandardOutput();
        }
        run.out += process.readAllStandardOutput();
        run.err = QString::fromUtf8(process.readAllStandardError());
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            run.err += QStringLiteral("(still running after 300 s: killed)");
            return run;
        }
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return run;
    }

    // A poppler tool's standard output for `args` (a PDF written to a file first).
    QString Poppler(const QString& tool, QStringList args)
    {
        QProcess process;
        process.start(tool, args);
        EXPECT_TRUE(process.waitForFinished(60000)) << tool.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << tool.toStdString() << ": " << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QString SavePdf(const QByteArray& bytes, const QString& name)
    {
        const QString path = Path(name + ".pdf");
        WriteFile(path, bytes);
        return path;
    }

    int Pages(const QString& pdf)
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(Poppler(QStringLiteral("pdfinfo"), {pdf}));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    // Page `page` rendered at `dpi` by pdftoppm.
    QImage Render(const QString& pdf, int page, int dpi)
    {
        const QString base = Path(QStringLiteral("page"));
        Poppler(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                            QString::number(page), QStringLiteral("-l"), QString::number(page),
                                            QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, base});
        return QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir home_;
};

// Whether a pixel is a track's ink: strongly coloured (the grid, the frame and the text are grey).
bool Coloured(QRgb p)
{
    const int high = std::max({qRed(p), qGreen(p), qBlue(p)}), low = std::min({qRed(p), qGreen(p), qBlue(p)});
    return high - low > 60;
}

// The centre of the blue (newest) and of the orange (older) track's ink within rows top..bottom,
// in pixels.
struct Centres {
    double blueX = 0, blueY = 0, orangeX = 0, orangeY = 0;
    int blue = 0, orange = 0;
};
Centres InkCentres(const QImage& image, int top, int bottom)
{
    Centres c;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (!Coloured(row[x]))
                continue;
            if (qBlue(row[x]) > qRed(row[x])) {
                c.blueX += x;
                c.blueY += y;
                ++c.blue;
            } else {
                c.orangeX += x;
                c.orangeY += y;
                ++c.orange;
            }
        }
    }
    if (c.blue > 0) {
        c.blueX /= c.blue;
        c.blueY /= c.blue;
    }
    if (c.orange > 0) {
        c.orangeX /= c.orange;
        c.orangeY /= c.orange;
    }
    return c;
}

// The ground metres from `a` to `b` by PROJ's geodesic.
double Ground(geo::Position a, geo::Position b) { return geo::GeodesicLength({{a, b}}).value_or(0); }

// The share of a page's pixels in the colour of the server's tiles of `level` (blue z * 10).
double TileShare(const QImage& page, int level)
{
    int served = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            served += std::abs(qBlue(page.pixel(x, y)) - level * 10) <= 2 ? 1 : 0;
    return double(served) / (page.width() * page.height());
}

TEST_F(ZelmListPdfTest, ScaleMeasuredOnThePrintedPageIsTrue)
{
    // Two short lines 2 km apart: one track 2 km from a start, the other 4 km from the same start
    // (their ends, as drawn, 2 km apart). At 1:25,000 their ink lies 80.0 mm apart, at 1:50,000
    // 40.0 mm, east-west and north-south alike.
    const struct {
        int denominator;
        bool eastWest;
        double latitude;
        double expectedMm;
    } cases[] = {
        {25000, true, 35.0, 80.0},
        {50000, true, 35.0, 40.0},
        {25000, false, 35.0, 80.0},
        {25000, true, 43.0, 80.0},
        {50000, false, 26.0, 40.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("1:" + std::to_string(c.denominator) + (c.eastWest ? " east-west" : " north-south") + " at " +
                     std::to_string(c.latitude));
        // Positions on whole stored units (eighths of an arc-second), so that the ground
        // distance worked out below is the one between the points the file holds.
        const auto stored = [](double degrees) { return std::round(degrees * 28800) / 28800; };
        const double lat = c.latitude, lon = 139.0;
        // The radii of curvature of WGS84 along the parallel and the meridian.
        const double e2 = 0.00669437999014, s = std::sin(lat * kDegree);
        const double parallel = 6378137 / std::sqrt(1 - e2 * s * s) * std::cos(lat * kDegree);
        const double meridian = 6378137 * (1 - e2) / std::pow(1 - e2 * s * s, 1.5);
        const double cosLat = std::cos(lat * kDegree);
        // Each track a line 300 m long across the direction measured, 2 km and 4 km along it.
        const auto at = [&](double km, double across) {
            return c.eastWest ? geo::Position{stored(lat + across), stored(lon + km * 1000 / parallel / kDegree)}
                              : geo::Position{stored(lat + km * 1000 / meridian / kDegree),
                                              stored(lon + across / cosLat)};
        };
        const double half = 150.0 / 6371000.0 / kDegree;
        const auto line = [&](double km) { return std::vector<geo::Position>{at(km, -half), at(km, half)}; };
        const QString older = Track(QStringLiteral("two"), line(2));
        const QString newer = Track(QStringLiteral("four"), line(4));
        const ListRun run = RunList({QStringLiteral("--format=pdf"), QStringLiteral("--scale=%1").arg(c.denominator),
                                 QStringLiteral("--paper=A4,portrait"), older, newer});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        ASSERT_TRUE(run.out.startsWith("%PDF-"));
        const QString pdf = SavePdf(run.out, QStringLiteral("scale"));
        ASSERT_EQ(Pages(pdf), 1);
        const QImage page = Render(pdf, 1, 600);
        // 210 mm wide; Qt writes a page's size in whole points (595 for 595.3).
        ASSERT_NEAR(page.width(), 210 / 25.4 * 600, 4);
        // The ink of the frame only: the footer's legend has swatches of the same colours.
        const double pxPerMm = 600 / 25.4;
        const Centres ink = InkCentres(page, static_cast<int>(30 * pxPerMm), static_cast<int>(250 * pxPerMm));
        ASSERT_GT(ink.blue, 1000);
        ASSERT_GT(ink.orange, 1000);
        const double mm = (c.eastWest ? ink.blueX - ink.orangeX : ink.orangeY - ink.blueY) / pxPerMm;
        // The ground between the lines as PROJ measures it, at the paper's scale.
        const double ground = Ground(at(2, 0), at(4, 0));
        EXPECT_NEAR(mm, c.expectedMm, 0.2) << "ground " << ground << " m";
        EXPECT_NEAR(mm, ground / c.denominator * 1000, 0.1);
    }
}

TEST_F(ZelmListPdfTest, TilesComeFromTheLevelGiving300Dpi)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    WriteSource(server);
    const QString walk = Track(QStringLiteral("walk"), {{35.0, 139.0}, {35.01, 139.01}});
    const struct {
        int denominator;
        int level;
    } cases[] = {{25000, 16}, {50000, 15}};
    qsizetype before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.denominator);
        const ListRun run = RunList({QStringLiteral("--format=pdf"), QStringLiteral("--map=local"),
                                 QStringLiteral("--scale=%1").arg(c.denominator), QStringLiteral("--paper=A4,portrait"),
                                 walk});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString());
        QSet<QByteArray> asked;
        for (qsizetype i = before; i < server.Requests().size(); ++i) {
            const QByteArray& path = server.Requests()[i].path;
            EXPECT_TRUE(path.startsWith("/" + QByteArray::number(c.level) + "/")) << path.data();
            asked.insert(path);
        }
        before = server.Requests().size();
        // An A4 frame of 181 x 230 mm is about 10 x 12 tiles at either scale: each level's pixels
        // are as many to the millimetre of paper.
        EXPECT_GT(asked.size(), 100);
        EXPECT_LT(asked.size(), 180);
        // The tiles are on the page, as images.
        const QString pdf = SavePdf(run.out, QStringLiteral("tiles"));
        EXPECT_GT(TileShare(Render(pdf, 1, 50), c.level), 0.4);
    }
}

TEST_F(ZelmListPdfTest, SheetFromTheDiskCacheHasEveryTileAndAMissingTileIsSaidOnTheSheet)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    WriteSource(server);
    const QString walk = Track(QStringLiteral("walk"), {{35.0, 139.0}, {35.01, 139.01}});
    const QStringList args{QStringLiteral("--format=pdf"), QStringLiteral("--map=local"), walk};
    const ListRun first = RunList(args);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    const qsizetype asked = server.Requests().size();
    server.Stop();
    // Tiles read from the disk decode at once: each run waits for all of them, never for the
    // first alone (a run of several catches a race that left half of them grey).
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const ListRun again = RunList(args);
        ASSERT_EQ(again.status, 0) << again.err.toStdString();
        EXPECT_EQ(again.err, QString());
        const QString pdf = SavePdf(again.out, QStringLiteral("cached"));
        EXPECT_GT(TileShare(Render(pdf, 1, 30), 16), 0.4);
        EXPECT_FALSE(Poppler(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).contains(QStringLiteral("⚠")));
    }
    EXPECT_EQ(server.Requests().size(), asked);

    // A sheet with tiles that could not be had says so, on the sheet and on standard error.
    TileServer other;
    ASSERT_TRUE(other.Start());
    other.SetDefault(Behaviour{404});
    WriteSource(other);
    // Elsewhere, so that no tile is in the disk cache.
    const QString elsewhere = Track(QStringLiteral("elsewhere"), {{36.0, 140.0}, {36.01, 140.01}});
    const ListRun missing = RunList({QStringLiteral("--format=pdf"), QStringLiteral("--map=local"), elsewhere},
                                    QStringLiteral("5"));
    EXPECT_EQ(missing.status, 0);
    EXPECT_TRUE(missing.err.contains(QRegularExpression(QStringLiteral(
        "^zelm-list: \\d+ tiles of the map are missing.*; the sheets show the rest and say so\n$"))))
        << missing.err.toStdString();
    const QString text = Poppler(QStringLiteral("pdftotext"), {SavePdf(missing.out, QStringLiteral("holes")), QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("⚠ 地図タイル \\d+ 枚を取得できず")))) << text.toStdString();
}

// A walk of `km` kilometres from 35.6°N 139.2°E north-east then east then north, a point every
// 50 metres.
std::vector<geo::Position> Walk(double km)
{
    std::vector<geo::Position> points;
    geo::Position at{35.6, 139.2};
    const double headings[] = {45, 90, 0};
    const int n = static_cast<int>(km * 1000 / 50);
    for (int k = 0; k <= n; ++k) {
        points.push_back(at);
        const double h = headings[k * 3 / (n + 1)] * kDegree;
        at.latitude += 50 * std::cos(h) / 111000.0;
        at.longitude += 50 * std::sin(h) / (111000.0 * std::cos(at.latitude * kDegree));
    }
    return points;
}

TEST_F(ZelmListPdfTest, RouteBookOfA30KmWalkHasTitleCreditAndEmbeddedFontsOnEveryPage)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    WriteSource(server);
    const QString walk = Track(QStringLiteral("long"), Walk(30));
    // Every sheet's tiles in, however loaded the machine running the tests.
    const ListRun run = RunList({QStringLiteral("--format=pdf"), QStringLiteral("--map=local"),
                                 QStringLiteral("--map-tiles=3000"), walk},
                                QStringLiteral("200"));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    const QString pdf = SavePdf(run.out, QStringLiteral("book"));
    const int pages = Pages(pdf);
    ASSERT_GE(pages, 3);
    for (int p = 1; p <= pages; ++p) {
        SCOPED_TRACE(p);
        const QString text = Poppler(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(p),
                                                                  QStringLiteral("-l"), QString::number(p), pdf,
                                                                  QStringLiteral("-")});
        // The CP932 data name as the list shows it, the day, the scale, the page and the credit.
        EXPECT_TRUE(text.contains(QStringLiteral("試験歩行"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("1998-05-03")));
        EXPECT_TRUE(text.contains(QStringLiteral("1:25,000")));
        EXPECT_TRUE(text.contains(QStringLiteral("%1 / %2 ページ").arg(p).arg(pages)));
        EXPECT_TRUE(text.contains(QStringLiteral("出典：試験地図に軌跡を追記して作成")));
        EXPECT_TRUE(text.contains(QStringLiteral("測地系 WGS84")));
        // A page of a route book names a page that joins it.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("(北|北東|東|南東|南|南西|西|北西) p\\.\\d"))));
        // No sheet is empty: the track's ink is on each.
        const QImage page = Render(pdf, p, 40);
        const Centres ink = InkCentres(page, 0, page.height() * 85 / 100);
        EXPECT_GT(ink.blue, 10);
    }
    // Every font is embedded (pdffonts: the "emb" column), IPA's Gothic among them.
    const QStringList fonts = Poppler(QStringLiteral("pdffonts"), {pdf}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(fonts.isEmpty());
    bool gothic = false;
    for (const QString& line : fonts) {
        const QStringList columns = line.split(u' ', Qt::SkipEmptyParts);
        ASSERT_GE(columns.size(), 5) << line.toStdString();
        // name type [encoding words...] emb sub uni object ID: emb is fifth from the end.
        EXPECT_EQ(columns[columns.size() - 5], QStringLiteral("yes")) << line.toStdString();
        // IPA's Gothic, proportional or not (fonts-ipafont-gothic).
        gothic = gothic || QRegularExpression(QStringLiteral("^IPAP?Gothic ")).match(line).hasMatch();
    }
    EXPECT_TRUE(gothic) << fonts.join(u'\n').toStdString();
}

TEST_F(ZelmListPdfTest, MoreTilesThanAllowedAreRefusedWithTheCountBeforeAnyRequest)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    WriteSource(server);
    const QString walk = Track(QStringLiteral("long"), Walk(30));
    const ListRun run = RunList({QStringLiteral("--format=pdf"), QStringLiteral("--map=local"), walk});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^zelm-list: the sheets need (\\d+) tiles of 'local'; --map-tiles=(\\d+) "
                                          "lets them be fetched\n$"))
            .match(run.err);
    ASSERT_TRUE(m.hasMatch()) << run.err.toStdString();
    EXPECT_GT(m.captured(1).toInt(), 400);
    EXPECT_EQ(m.captured(1), m.captured(2));
    EXPECT_TRUE(server.Requests().isEmpty());

    // The count it gave is enough.
    // Every tile asked for: each sheet waits long enough for its own, however loaded the machine.
    const ListRun allowed = RunList({QStringLiteral("--format=pdf"), QStringLiteral("--map=local"),
                                     QStringLiteral("--map-tiles=") + m.captured(1), walk},
                                    QStringLiteral("200"));
    EXPECT_EQ(allowed.status, 0) << allowed.err.toStdString();
    QSet<QByteArray> asked;
    for (const auto& r : server.Requests())
        asked.insert(r.path);
    EXPECT_EQ(asked.size(), m.captured(1).toInt());
}

TEST_F(ZelmListPdfTest, PaperSizesAndOrientation)
{
    // A 4-km east-west line: on A4 without an orientation it is printed landscape.
    const QString line = Track(QStringLiteral("line"), {{35.0, 139.0}, {35.0, 139.044}});
    const struct {
        const char* paper;
        double width, height;  // points
    } cases[] = {
        {"A4", 841.89, 595.276},          {"A4,portrait", 595.276, 841.89}, {"A3,landscape", 1190.55, 841.89},
        {"B4,portrait", 728.504, 1031.81}, {"B5,landscape", 728.504, 515.906}, {"A5,landscape", 595.276, 419.528},
        {"letter,portrait", 612, 792},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paper);
        const ListRun run = RunList({QStringLiteral("--format=pdf"), QStringLiteral("--scale=50000"),
                                 QStringLiteral("--paper=") + c.paper, line});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString info = Poppler(QStringLiteral("pdfinfo"), {SavePdf(run.out, QStringLiteral("paper"))});
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
        ASSERT_TRUE(m.hasMatch()) << info.toStdString();
        EXPECT_NEAR(m.captured(1).toDouble(), c.width, 1.0);
        EXPECT_NEAR(m.captured(2).toDouble(), c.height, 1.0);
    }
}

}  // namespace
}  // namespace zelm::tiles
