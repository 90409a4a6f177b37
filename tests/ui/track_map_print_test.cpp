// The map window's ファイル → 印刷… and PDF として書き出し…, on the offscreen platform: the sheets
// of the tracks it shows over its base map (an MBTiles file made here), the preview opened with
// those pages (and a screenshot of it), and the PDF written from the same sheets, read back by
// poppler's tools.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "map/print_layout.h"
#include "tests/support/map_window_support.h"
#include "tests/tiles/mbtiles_fixture.h"
#include "tiles/map_source.h"
#include "ui/map/map_printing.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"

using namespace zelm;
using namespace zelm::ui;

namespace {

// The level-3 tiles around Kobe (x 6-7, rows 2-4), in TMS rows.
QList<std::array<int, 3>> KobeTiles()
{
    QList<std::array<int, 3>> tiles;
    for (int x = 6; x <= 7; ++x)
        for (int y = 2; y <= 4; ++y)
            tiles.append({3, x, (1 << 3) - 1 - y});
    return tiles;
}

QString Run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

class TrackMapPrintTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        tiles_ = tiles::testing::MakeMbTiles(dir_.filePath(QStringLiteral("demo.mbtiles")), KobeTiles());
    }

    void init()
    {
        map_ = std::make_unique<TrackMapWindow>();
        map_->resize(900, 700);
        map_->show();
        const QString file = test::WriteLoop(dir_.filePath(QStringLiteral("kobe.trc")), "kobe", 200, 34.69, 135.19);
        test::Load(*map_, {file});
        QString error;
        const std::optional<tiles::MapSource> source =
            tiles::ReadMbTilesSource(tiles_, &error);
        QVERIFY2(source, qPrintable(error));
        map_->View()->SetMapSource(*source);
        printing_ = map_->Printing();
        QVERIFY(printing_);
        printing_->SetSettingsChooser([](const PrintSettings&) {
            PrintSettings settings;
            settings.paper = *map::ParsePaper("A4,portrait");
            settings.denominator = 25000;
            return std::optional<PrintSettings>(settings);
        });
    }

    void cleanup()
    {
        map_.reset();
    }

    // ファイル has both, 印刷… on Ctrl+P.
    void fileMenuOffersPrintAndPdf()
    {
        QMenu* file = nullptr;
        for (QAction* a : map_->menuBar()->actions())
            if (a->text().startsWith(QStringLiteral("ファイル")))
                file = a->menu();
        QVERIFY(file);
        QAction* print = nullptr;
        QAction* pdf = nullptr;
        for (QAction* a : file->actions()) {
            if (a->text().startsWith(QStringLiteral("印刷")))
                print = a;
            if (a->text().startsWith(QStringLiteral("PDF として書き出し")))
                pdf = a;
        }
        QVERIFY(print);
        QVERIFY(pdf);
        QCOMPARE(print->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    }

    // The preview shows the sheets' pages; a screenshot of it is kept.
    void previewShowsTheSheets()
    {
        int pages = -1;
        bool shown = false;
        printing_->SetPreviewRunner([&](QPrintPreviewDialog& dialog) {
            dialog.resize(700, 900);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            auto* preview = dialog.findChild<QPrintPreviewWidget*>();
            QVERIFY(preview);
            QTRY_VERIFY(preview->pageCount() > 0);
            pages = preview->pageCount();
            shown = true;
            const QString shot = qEnvironmentVariable("ZELM_PRINT_SCREENSHOT");
            if (!shot.isEmpty()) {
                QDir().mkpath(QFileInfo(shot).path());
                QVERIFY(dialog.grab().save(shot));
            }
            dialog.close();
        });
        QSignalSpy finished(printing_, &MapPrinting::Finished);
        printing_->Print();
        QTRY_VERIFY_WITH_TIMEOUT(!printing_->Busy() && finished.count() == 1, 20000);
        QVERIFY(shown);
        QCOMPARE(pages, static_cast<int>(printing_->Plan().sheets.size()));
        QCOMPARE(pages, 1);
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("1 ページ"));
    }

    // PDF として書き出し writes the same sheets: the title, the scale and the credit, the tiles
    // drawn under the track; the window's own view and its tiles are left as they were.
    void pdfIsWrittenFromTheSameSheets()
    {
        const QString path = dir_.filePath(QStringLiteral("kobe.pdf"));
        printing_->SetFileChooser([&] { return path; });
        const map::MapView before = map_->View()->Scene().View();
        QSignalSpy finished(printing_, &MapPrinting::Finished);
        printing_->ExportPdf();
        QTRY_VERIFY_WITH_TIMEOUT(!printing_->Busy() && finished.count() == 1, 20000);
        QVERIFY2(finished.at(0).at(0).toString().startsWith(QStringLiteral("PDF を書き出しました: ") + path),
                 qPrintable(finished.at(0).at(0).toString()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(5) == "%PDF-");
        QCOMPARE(map_->View()->Scene().View().Centre(), before.Centre());

        const QString info = Run(QStringLiteral("pdfinfo"), {path});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
        const QString text = Run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        QVERIFY2(text.contains(QStringLiteral("kobe")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("1:25,000")));
        QVERIFY(text.contains(QStringLiteral("軌跡を追記して作成")));
        QVERIFY(!text.contains(QStringLiteral("⚠")));
        // The MBTiles file's level-3 tile under Kobe fills the frame (enlarged: the file has no
        // finer level).
        const QString base = dir_.filePath(QStringLiteral("page"));
        Run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), path, base});
        const QImage page(base + QStringLiteral(".png"));
        QVERIFY(!page.isNull());
        const QRgb tile = tiles::testing::MbTilesColour(3, 7, (1 << 3) - 1 - 3) | 0xff000000;
        int under = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                under += page.pixel(x, y) == tile ? 1 : 0;
        QVERIFY2(under > page.width() * page.height() / 3, qPrintable(QString::number(under)));
    }

private:
    QTemporaryDir dir_;
    QString tiles_;
    std::unique_ptr<TrackMapWindow> map_;
    MapPrinting* printing_ = nullptr;
};

QTEST_MAIN(TrackMapPrintTest)
#include "track_map_print_test.moc"
