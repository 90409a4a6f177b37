// The main window on the offscreen platform: its definition, the commands, the keys, drops,
// scrolling, the label, the palette, Qt's Japanese texts and the map window's menu entry.
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QLocale>
#include <QDateTime>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>

#include <cstring>
#include <link.h>
#include <utility>
#include <QUrl>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/trc_fixture.h"
#include "track/cp932.h"
#include "track/failure_text.h"
#include "ui/menu_shortcuts.h"
#include "text/printable.h"
#include "ui/main/tform1.h"
#include "track/track_listing.h"
#include "ui/tracks/track_list_model.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/zelm_application.h"

using namespace zelm;
using namespace zelm::ui;

namespace {

// A valid track file: the signature, a date and `points` records.
QByteArray Track(int points = 0)
{
    test::TrackBytes bytes;
    bytes.DateTime({0x20, 0x26, 0, 0, 0, 0, 0}).Count(static_cast<std::uint16_t>(points));
    for (int i = 0; i < points; ++i) {
        // 35°41'22.5" N, 139°45'30" E, drifting a little from point to point.
        bytes.Point(0x0FAF14u + static_cast<unsigned>(i % 97), 0x3D6AD0u + static_cast<unsigned>(i % 89));
    }
    return QByteArray::fromStdString(bytes.Bytes());
}

// The listing of a file as the view shows it: zelm-list's UTF-8 output without its last line feed.
QString ViewTextOf(const std::string& nativePath)
{
    const auto listing = track::ListTrackFile(nativePath);
    QString text = QString::fromStdString(track::Cp932ToUtf8(listing.text));
    text.chop(1);
    return text;
}

QString ViewTextOf(const QString& path) { return ViewTextOf(QFile::encodeName(path).toStdString()); }

// Records the key presses a widget is sent, leaving out those of the modifier keys themselves.
class KeySpy : public QObject {
public:
    QList<QKeyCombination> seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Control && key->key() != Qt::Key_Shift && key->key() != Qt::Key_Alt)
            seen << key->keyCombination();
        return false;
    }
};

// The line shown on the view's first line.
qint64 FirstVisibleBlock(const ListingView* view) { return view->FirstVisibleLine(); }

// Waits until every load asked of the window is in the label and the view.
bool Settled(const TForm1& form)
{
    return QTest::qWaitFor([&] { return !form.Loading(); }, 20000);
}

// Loads a file into the window and waits for it; returns whether it was listed.
bool LoadNow(TForm1& form, const std::string& nativePath)
{
    QSignalSpy loaded(&form, &TForm1::ListingLoaded);
    form.LoadNativeTrackFile(nativePath);
    if (!Settled(form) || loaded.size() != 1)
        qFatal("the load of %s never came in", nativePath.c_str());
    return loaded.front().front().toBool();
}

void LoadNow(TForm1& form, const QString& path) { LoadNow(form, QFile::encodeName(path).toStdString()); }

// The line and column of a character offset into the view's text.
TextPos PosOfOffset(const ListingView* view, int offset)
{
    for (qint64 line = 0;; ++line) {
        const int size = static_cast<int>(view->LineText(line).size());
        if (offset <= size || line + 1 == view->LineCount())
            return {line, offset};
        offset -= size + 1;
    }
}

// Where the window tests leave their pictures: build/screenshots, beside build/bin.
QString ScreenshotPath(const QString& name)
{
    QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(name);
}

}  // namespace

class TForm1Test : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startAndLoadingLoadNoProj();
    void definition();
    void viewFontKeepsEveryPointOnOneLine();
    void rulesLineUpInTheViewsFont();
    void cancelChangesNothing();
    void failuresShowOnlyInTheLabel_data();
    void failuresShowOnlyInTheLabel();
    void readErrorShowsInTheLabel();
    void sameFileTwiceGivesTwoListings();
    void userTextIsKeptAndListingStartsOnItsOwnLine();
    void labelEscapesControlsAndShowsLongTextInItsTooltip_data();
    void truncatedFileIsListedButTheLabelSaysItEndsEarly();
    void folderArgumentOpensTheMapWithEveryTrackUnderIt();
    void pointEntryUnderTheCaretIsMarkedOnTheMap();
    void caretLinkOnAListingAppendedAfterTypedText();
    void labelEscapesControlsAndShowsLongTextInItsTooltip();
    void givenFilesLoadInOrderOnceTheLoopRuns();
    void drops_data();
    void drops();
    void newListingScrollsToTheTopAndTheCaretStays_data();
    void newListingScrollsToTheTopAndTheCaretStays();
    void viewStaysBlackOnWhiteUnderADarkPalette();
    void qtTextsAreJapanese();
    void copyPutsTheSelectionOnTheClipboard();
    void menuOrderDecidesWhichItemTakesAKey_data();
    void menuOrderDecidesWhichItemTakesAKey();
    void keysReachTheMenuBeforeTheView();
    void mapWindowOpensFromTheMenuAndHoldsEveryLoadedTrack();
    void mapWindowGoesWithTheMainWindowOnly();
    void mapWindowIsMadeWhenFirstWantedWithEveryTrackLoadedBefore();
    void exceptionInACommandIsShownAndTheLoopGoesOn();
    void ctrlECloses();

private:
    QString Write(const QString& name, const QByteArray& bytes);
    std::string WriteNative(const std::string& name, const QByteArray& bytes);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> form_;
    int chooserCalls_ = 0;
    std::optional<QString> answer_;
};

void TForm1Test::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    form_ = std::make_unique<TForm1>();
    chooserCalls_ = 0;
    answer_.reset();
    form_->SetFileChooser([this] {
        ++chooserCalls_;
        return answer_;
    });
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

// Whether a shared object whose name holds `part` is loaded in this process.
bool LibraryLoaded(const char* part)
{
    bool found = false;
    std::pair<const char*, bool*> wanted(part, &found);
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* w = static_cast<std::pair<const char*, bool*>*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, w->first) != nullptr)
                *w->second = true;
            return 0;
        },
        &wanted);
    return found;
}

void TForm1Test::startAndLoadingLoadNoProj()
{
    // First of this program's tests: nothing before it has had a reason to load PROJ. Starting
    // the window and loading a track into it (the map not shown) must not either: PROJ costs
    // tens of milliseconds, and only lengths and the Tokyo datum need it.
    const std::string path = WriteNative("walk.trc", QByteArray::fromStdString(test::TrackBytes()
                                                                                     .Count(2)
                                                                                     .Point(1026900, 4023000)
                                                                                     .Point(1027000, 4023100)
                                                                                     .Bytes()));
    QVERIFY(LoadNow(*form_, path));
    QCoreApplication::processEvents();
    QVERIFY(form_->RichEdit1->toPlainText().contains(QStringLiteral("[   2]")));
    QVERIFY(LibraryLoaded("libQt6Core"));  // the check sees what is loaded
    QVERIFY2(!LibraryLoaded("libproj"), "PROJ was loaded at start-up or while loading");
}

void TForm1Test::cleanup()
{
    form_.reset();
    // By bytes: QTemporaryDir cannot remove a name that is not UTF-8.
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(dir_->path()).toStdString(), ignored);
}

QString TForm1Test::Write(const QString& name, const QByteArray& bytes)
{
    QFile file(dir_->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

std::string TForm1Test::WriteNative(const std::string& name, const QByteArray& bytes)
{
    // Through the bytes of the name, since a name that is not UTF-8 has no QString.
    const std::string path = QFile::encodeName(dir_->path()).toStdString() + '/' + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
    if (!out.flush())
        qFatal("cannot write %s", text::Printable(path).c_str());
    return path;
}

void TForm1Test::definition()
{
    TForm1& f = *form_;
    QCOMPARE(f.windowTitle(), QStringLiteral("ZELM Ver0.0β"));
    QCOMPARE(f.centralWidget()->size(), QSize(435, 355));
    QCOMPARE(f.minimumSize(), f.maximumSize());  // the user cannot resize it
    QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(f.windowFlags() & Qt::WindowSystemMenuHint);
    QCOMPARE(f.windowIcon().availableSizes().value(0), QSize(32, 32));
    QCOMPARE(f.font().pixelSize(), 12);

    QCOMPARE(f.Label2->text(), QStringLiteral("対象軌跡ファイル"));
    QCOMPARE(f.Label2->pos(), QPoint(9, 1));
    QCOMPARE(f.Label1->pos(), QPoint(105, 1));
    QCOMPARE(f.Label1->text(), QString());
    QCOMPARE(f.RichEdit1->geometry(), QRect(0, 16, 433, 337));
    // Editable, and a line wider than the view wraps rather than scrolling sideways.
    QTest::keyClicks(f.RichEdit1, QString(20, u'x') + u' ' + QString(30, u'y'));
    QCOMPARE(f.RichEdit1->toPlainText(), QString(20, u'x') + u' ' + QString(30, u'y'));
    QCOMPARE(f.RichEdit1->RowsOfLine(0), 2);
    QVERIFY(!f.RichEdit1->horizontalScrollBar()->isVisible());
    f.RichEdit1->setPlainText(QString());
    QCOMPARE(f.RichEdit1->viewport()->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(QApplication::focusWidget(), f.RichEdit1);
    QCOMPARE(f.Label1->focusPolicy(), Qt::NoFocus);

    QCOMPARE(f.KF1->title(), QStringLiteral("ファイル(&F)"));
    QCOMPARE(f.Edit1->title(), QStringLiteral("編集(&E)"));
    QCOMPARE(f.View1->title(), QStringLiteral("表示(&V)"));
    // The map's heading comes last, so that every defined key keeps its meaning.
    QCOMPARE(f.MainMenu1->actions(),
             (QList<QAction*>{f.KF1->menuAction(), f.Edit1->menuAction(), f.View1->menuAction()}));
    QCOMPARE(f.KF1->actions(), (QList<QAction*>{f.KR1, f.N1, f.Exit1}));
    QCOMPARE(f.Edit1->actions(), QList<QAction*>{f.KC1});
    QCOMPARE(f.View1->actions(), (QList<QAction*>{f.KM1, f.KD1}));
    QVERIFY(f.N1->isSeparator());
    QCOMPARE(f.KR1->text(), QStringLiteral("読込(&L)"));
    QCOMPARE(f.Exit1->text(), QStringLiteral("終了(&E)"));
    QCOMPARE(f.KC1->text(), QStringLiteral("クリップボードへコピー(&C)"));
    QCOMPARE(f.KM1->text(), QStringLiteral("軌跡図(&M)"));
    QCOMPARE(f.KR1->statusTip(), QStringLiteral("軌跡ファイルを読込みます"));
    QCOMPARE(f.Exit1->statusTip(), QStringLiteral("ZELMを終了します"));
    QCOMPARE(f.KM1->statusTip(), QStringLiteral("軌跡図を表示します"));
    QCOMPARE(f.KR1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    QCOMPARE(f.Exit1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    QCOMPARE(f.KC1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    QCOMPARE(f.KM1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));

    QVERIFY(f.OpenDialog1 == nullptr);  // built on first use, not at start-up
    QCOMPARE(f.OpenDialog()->nameFilters(), QStringList{QStringLiteral("軌跡ファイル(*.trc)")});
    QCOMPARE(f.OpenDialog()->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(f.OpenDialog(), f.OpenDialog1);
    QCOMPARE(QApplication::applicationName(), QStringLiteral("ZELM Ver0.1"));
}

void TForm1Test::viewFontKeepsEveryPointOnOneLine()
{
    ListingView* view = form_->RichEdit1;
    QFont font = view->font();
    QCOMPARE(font.family(), QStringLiteral("Terminal"));  // the defined family; its fallbacks stand in
    const QString widest = QStringLiteral("[65535]   N 582, 32, 31.8     E 582, 32, 31.8");
    QCOMPARE(widest.size(), TForm1::kPointEntryColumns);
    // The largest size up to the defined one at which the widest entry fits.
    const int size = font.pixelSize();
    QVERIFY(size <= TForm1::kDefinedViewPixelSize);
    QVERIFY(QFontMetricsF(font).horizontalAdvance(widest) <= form_->ViewLineWidth());
    if (size < TForm1::kDefinedViewPixelSize) {
        font.setPixelSize(size + 1);
        QVERIFY(QFontMetricsF(font).horizontalAdvance(widest) > form_->ViewLineWidth());
    }
    if (QFontInfo(view->font()).family() == QStringLiteral("IPAGothic")) {
        QCOMPARE(size, 18);
        QCOMPARE(QFontMetricsF(view->font()).horizontalAdvance(u'0'), 9.0);
    }

    // As laid out: past point 9999 (five digits of index), with the scroll bar showing.
    const std::string path = WriteNative("many.trc", Track(10001));
    QVERIFY(LoadNow(*form_, path));
    QTRY_VERIFY(view->verticalScrollBar()->isVisible());
    QCOMPARE(view->viewport()->width() - 2 * ListingView::kMargin, form_->ViewLineWidth());
    QCOMPARE(view->LineWidth(), form_->ViewLineWidth());
    int points = 0;
    for (qint64 line = 0; line < view->LineCount(); ++line) {
        if (!view->LineText(line).startsWith(u'['))
            continue;
        if (view->RowsOfLine(line) != 1)
            QFAIL(qPrintable(QStringLiteral("wraps: ") + view->LineText(line)));
        ++points;
    }
    QCOMPARE(points, 10001);
}

void TForm1Test::rulesLineUpInTheViewsFont()
{
    const QFont font = form_->RichEdit1->font();
    const QFontMetricsF metrics(font);
    // Fixed pitch: narrow and wide Latin letters take the same column.
    QCOMPARE(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'W'));
    const qreal top = metrics.horizontalAdvance(QStringLiteral("=====ファイルヘッダ情報================="));
    const qreal bottom = metrics.horizontalAdvance(QString(40, u'='));
    QCOMPARE(top, bottom);
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("軌")), 2 * metrics.horizontalAdvance(QStringLiteral("=")));
}

void TForm1Test::cancelChangesNothing()
{
    form_->RichEdit1->setPlainText(QStringLiteral("メモ"));
    LoadNow(*form_, Write("a.trc", Track()));
    const QString label = form_->Label1->text();
    const QString view = form_->RichEdit1->toPlainText();
    answer_.reset();
    form_->KR1Click();
    QCOMPARE(chooserCalls_, 1);
    QCOMPARE(form_->Label1->text(), label);
    QCOMPARE(form_->RichEdit1->toPlainText(), view);
}

void TForm1Test::failuresShowOnlyInTheLabel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");  // empty: no file at all
    QTest::addColumn<QString>("label");
    QTest::newRow("missing") << "none.trc" << QByteArray() << QStringLiteral("ファイルが見つかりません");
    QTest::newRow("not a track file") << "zip.trc" << QByteArray("PK\x03\x04\x14\x00", 6)
                                      << QStringLiteral("軌跡データファイルのヘッダが違います \"PK\\x03\\x04\\x14\"");
    QTest::newRow("empty file") << "empty.trc" << QByteArray("", 0)
                                << QStringLiteral("軌跡データファイルのヘッダが違います \"\"");
}

void TForm1Test::failuresShowOnlyInTheLabel()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, label);
    const QString path = bytes.isNull() ? dir_->filePath(name) : Write(name, bytes);
    form_->RichEdit1->setPlainText(QStringLiteral("before"));
    answer_ = path;
    form_->KR1Click();
    QVERIFY(Settled(*form_));
    QCOMPARE(form_->Label1->text(), label);
    QCOMPARE(form_->RichEdit1->toPlainText(), QStringLiteral("before"));
    QCOMPARE(form_->MapWindow()->View()->Scene().Tracks().size(), std::size_t{0});
}

void TForm1Test::readErrorShowsInTheLabel()
{
    // A file that opens but cannot be read: the kernel answers EIO for the unmapped page at 0.
    const std::string path = "/proc/self/mem";
    const track::TrackListing listing = track::ListTrackFile(path);
    QCOMPARE(listing.outcome, track::LoadOutcome::ReadFailed);
    form_->RichEdit1->setPlainText(QStringLiteral("before"));
    QVERIFY(!LoadNow(*form_, path));
    QCOMPARE(form_->Label1->text(), QString::fromStdString(track::FailureText(listing)));
    QVERIFY2(form_->Label1->text().contains(QStringLiteral("(Input/output error)")), qPrintable(form_->Label1->text()));
    QCOMPARE(form_->RichEdit1->toPlainText(), QStringLiteral("before"));
}

void TForm1Test::sameFileTwiceGivesTwoListings()
{
    const QString path = Write("two.trc", Track(2));
    answer_ = path;
    form_->KR1Click();
    form_->KR1Click();
    QVERIFY(Settled(*form_));
    const QString one = ViewTextOf(path);
    QVERIFY(one.contains(QStringLiteral("[   1]   N  35, 41, 22.5     E 139, 45, 30.0")));
    QCOMPARE(form_->RichEdit1->toPlainText(), one + u'\n' + one);
    QCOMPARE(form_->Label1->text(), path);
}

void TForm1Test::userTextIsKeptAndListingStartsOnItsOwnLine()
{
    const QString path = Write("a.trc", Track());
    form_->RichEdit1->setPlainText(QStringLiteral("first line\nno line end"));
    LoadNow(*form_, path);
    QCOMPARE(form_->RichEdit1->toPlainText(), QStringLiteral("first line\nno line end\n") + ViewTextOf(path));
}

void TForm1Test::labelEscapesControlsAndShowsLongTextInItsTooltip_data()
{
    QTest::addColumn<QByteArray>("name");  // the file name's bytes
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<bool>("cut");  // whether the label runs past the window's edge
    QTest::newRow("markup stays text") << QByteArray("a&b <b>bold<br>.trc") << "a&b <b>bold<br>.trc" << false;
    QTest::newRow("line feed") << QByteArray("one\ntwo.trc") << "one\\ntwo.trc" << false;
    QTest::newRow("escape sequence") << QByteArray("\x1b[2J\x07.trc") << "\\x1b[2J\\x07.trc" << false;
    QTest::newRow("Shift-JIS name") << QByteArray("\x83\x65\x83\x58\x83\x67.trc") << "テスト.trc" << false;
    // Half-width katakana, then bytes that start no character in either encoding.
    QTest::newRow("Shift-JIS name with stray bytes")
        << QByteArray("\xb1\xb2\x80\xff\x83.trc") << "ｱｲ\\x80\\xff\\x83.trc" << false;
    QTest::newRow("Shift-JIS name with a backslash")
        << QByteArray("\x83\x65\\n.trc") << "テ\\\\n.trc" << false;
    QTest::newRow("long") << QByteArray(120, 'w') + ".trc" << QString(120, u'w') + ".trc" << true;
    QTest::newRow("long with markup") << QByteArray(100, 'w') + "<b>&amp;.trc"
                                      << QString(100, u'w') + "<b>&amp;.trc" << true;
}

void TForm1Test::labelEscapesControlsAndShowsLongTextInItsTooltip()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shownName);
    QFETCH(bool, cut);
    const std::string path = WriteNative(name.toStdString(), Track());
    QVERIFY(LoadNow(*form_, path));
    const QString shown = QString::fromUtf8(dir_->path().toUtf8() + '/') + shownName;
    QCOMPARE(form_->Label1->text(), shown);
    QCOMPARE(form_->Label1->textFormat(), Qt::PlainText);
    QVERIFY(form_->Label1->width() >= QFontMetrics(form_->Label1->font()).horizontalAdvance(shown));
    const bool pastTheEdge = form_->Label1->geometry().right() >= form_->centralWidget()->width();
    QCOMPARE(pastTheEdge, cut);
    if (!cut) {
        QCOMPARE(form_->Label1->toolTip(), QString());
        return;
    }
    // The tooltip reads as the whole label, whatever markup the name holds.
    QTextDocument tip;
    tip.setHtml(form_->Label1->toolTip());
    QCOMPARE(tip.toPlainText(), shown);
}

void TForm1Test::truncatedFileIsListedButTheLabelSaysItEndsEarly()
{
    // Ten records claimed, three whole and half of the fourth held: seven are missing.
    const QByteArray whole = Track(10);
    const QString cut = Write("cut.trc", whole.left(144 + 3 * 8 + 4));
    const QString full = Write("full.trc", whole);
    LoadNow(*form_, cut);
    QCOMPARE(form_->Label1->text(), cut + QStringLiteral("（途中で終わっています: 7 点が欠けています）"));
    QVERIFY(form_->RichEdit1->toPlainText().contains(QStringLiteral("[  10]")));  // still listed whole
    LoadNow(*form_, full);
    QCOMPARE(form_->Label1->text(), full);
}

void TForm1Test::folderArgumentOpensTheMapWithEveryTrackUnderIt()
{
    QDir(dir_->path()).mkpath(QStringLiteral("cards/1999/05"));
    Write(QStringLiteral("cards/1999/05/a.trc"), Track(3));
    Write(QStringLiteral("cards/b.log"), Track(4));          // found by its signature
    Write(QStringLiteral("cards/notes.trc"), "no track");    // not a track file: left alone
    const QString given = Write(QStringLiteral("given.trc"), Track(5));
    const std::string cards = QFile::encodeName(dir_->filePath(QStringLiteral("cards"))).toStdString();

    QSignalSpy finished(form_->MapWindow(), &TrackMapWindow::LoadingFinished);
    form_->OpenArgumentsLater({cards, QFile::encodeName(given).toStdString()});
    QVERIFY(finished.wait(20000));
    QTRY_VERIFY(form_->MapWindow()->isVisible());
    QVERIFY(Settled(*form_));
    // Only the file given by name is listed; the folder's tracks are in the map's list.
    QCOMPARE(form_->RichEdit1->toPlainText(), ViewTextOf(given));
    QStringList files;
    for (const TrackRow& row : form_->MapWindow()->Model()->Rows())
        files << QFileInfo(row.file).fileName() + u':' + QString::number(row.points);
    files.sort();
    QCOMPARE(files, (QStringList{"a.trc:3", "b.log:4", "given.trc:5"}));
    QCOMPARE(form_->MapWindow()->View()->Scene().Tracks().size(), std::size_t{3});
}

void TForm1Test::pointEntryUnderTheCaretIsMarkedOnTheMap()
{
    const QString one = Write(QStringLiteral("one.trc"), Track(3));
    test::TrackBytes second;
    second.Count(3).PointAt(38.0, 140.0).PointAt(38.5, 140.5).Point(0, 0);
    const QString two = Write(QStringLiteral("two.trc"), QByteArray::fromStdString(second.Bytes()));
    LoadNow(*form_, one);
    form_->RichEdit1->appendPlainText(QStringLiteral("notes typed between the listings"));
    LoadNow(*form_, two);
    const TrackMapView* map = form_->MapWindow()->View();
    const auto caretOn = [&](const QString& start, int nth) {
        const ListingView* view = form_->RichEdit1;
        qint64 line = 0;
        for (int seen = 0; line < view->LineCount(); ++line) {
            if (view->LineText(line).contains(start) && ++seen == nth)
                break;
        }
        QVERIFY2(line < view->LineCount(), qPrintable(start));
        form_->RichEdit1->SetCaret({line, 0});
    };
    caretOn(QStringLiteral("[   2]   N"), 2);  // the second file's second point
    QCOMPARE(map->Marker().value(), (geo::Position{38.5, 140.5}));
    caretOn(QStringLiteral("[   2]   N"), 1);  // the first file's
    QVERIFY(std::abs(map->Marker().value().latitude - (0x0FAF14 + 1) / 28800.0) < 1e-9);
    caretOn(QStringLiteral("[   3]   N"), 2);  // a no-fix record is no place
    QVERIFY(!map->Marker().has_value());
    caretOn(QStringLiteral("[   1]   N"), 2);
    QVERIFY(map->Marker().has_value());
    caretOn(QStringLiteral("データ名称"), 1);  // a header line
    QVERIFY(!map->Marker().has_value());
}

void TForm1Test::caretLinkOnAListingAppendedAfterTypedText()
{
    // Typed first, with the keys and the input method, then a listing after it.
    ListingView* view = form_->RichEdit1;
    QTest::keyClicks(view, QStringLiteral("memo"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("：[   2]   N  はここ"));
    QApplication::sendEvent(view, &commit);
    QTest::keyClick(view, Qt::Key_Return);
    test::TrackBytes bytes;
    bytes.Count(3).PointAt(38.0, 140.0).PointAt(38.5, 140.5).PointAt(39.0, 141.0);
    LoadNow(*form_, Write(QStringLiteral("after.trc"), QByteArray::fromStdString(bytes.Bytes())));
    // Typed "memo..." and an empty line stay above; the listing starts below them.
    QCOMPARE(view->LineText(2), QStringLiteral("=====ファイルヘッダ情報================="));
    const TrackMapView* map = form_->MapWindow()->View();
    view->SetCaret({0, 8});  // typed text that reads like a point entry is not one
    QVERIFY(!map->Marker().has_value());
    view->SetCaret({2 + 7, 3});  // the listing's second point
    QCOMPARE(map->Marker().value(), (geo::Position{38.5, 140.5}));
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(map->Marker().value(), (geo::Position{39.0, 141.0}));
    // A point line the user changes is the user's: it marks nothing, until the change is undone.
    QTest::keyClicks(view, QStringLiteral("!"));
    QVERIFY(!map->Marker().has_value());
    view->undo();
    QCOMPARE(map->Marker().value(), (geo::Position{39.0, 141.0}));
}

void TForm1Test::givenFilesLoadInOrderOnceTheLoopRuns()
{
    const std::string first = WriteNative("first.trc", Track(1));
    const std::string missing = QFile::encodeName(dir_->filePath("missing.trc")).toStdString();
    // "テスト.trc" in Shift-JIS: not UTF-8, so only its bytes can name it.
    const std::string old = WriteNative("\x83\x65\x83\x58\x83\x67.trc", Track(3));
    QCOMPARE(QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(old))).toStdString() == old, false);

    form_->LoadTrackFilesLater({first, missing, old});
    QCOMPARE(form_->RichEdit1->toPlainText(), QString());  // not before the loop runs
    QTRY_COMPARE(form_->RichEdit1->toPlainText(), ViewTextOf(first) + u'\n' + ViewTextOf(old));
    QVERIFY(form_->Label1->text().endsWith(QStringLiteral("/テスト.trc")));
    QCOMPARE(form_->MapWindow()->View()->Scene().Tracks().size(), std::size_t{2});
}

void TForm1Test::drops_data()
{
    QTest::addColumn<bool>("onView");  // dropped on the view, or elsewhere on the window
    QTest::addColumn<QStringList>("urls");  // "{dir}" stands for the scratch folder
    QTest::addColumn<QString>("text");  // the drag's plain text, if any
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArrayList>("loaded");  // files whose listings the view ends with
    QTest::addColumn<QString>("inserted");  // text the view gains besides listings

    const QStringList two{"file://{dir}/a.trc", "file://{dir}/b.trc"};
    QTest::newRow("files on the view") << true << two << "" << true << QByteArrayList{"a.trc", "b.trc"} << "";
    QTest::newRow("files on the window") << false << two << "" << true << QByteArrayList{"a.trc", "b.trc"} << "";
    QTest::newRow("file with its URL as text") << true << QStringList{"file://{dir}/b.trc"} << "file://{dir}/b.trc"
                                               << true << QByteArrayList{"b.trc"} << "";
    QTest::newRow("Shift-JIS name, percent-encoded") << true << QStringList{"file://{dir}/%83e%83X%83g.trc"} << ""
                                                     << true << QByteArrayList{"\x83\x65\x83\x58\x83\x67.trc"} << "";
    QTest::newRow("file on localhost") << true << QStringList{"file://localhost{dir}/a.trc"} << "" << true
                                       << QByteArrayList{"a.trc"} << "";
    QTest::newRow("remote and local") << true << QStringList{"https://example.org/x.trc", "file://{dir}/b.trc"} << ""
                                      << true << QByteArrayList{"b.trc"} << "";
    QTest::newRow("remote URL on the view") << true << QStringList{"https://example.org/x.trc"}
                                            << "https://example.org/x.trc" << false << QByteArrayList{} << "";
    QTest::newRow("remote URL on the window") << false << QStringList{"https://example.org/x.trc"} << "" << false
                                              << QByteArrayList{} << "";
    QTest::newRow("file on another host") << true << QStringList{"file://elsewhere/{dir}/a.trc"} << "" << false
                                          << QByteArrayList{} << "";
    QTest::newRow("text on the view") << true << QStringList{} << "手書きのメモ" << true << QByteArrayList{}
                                      << "手書きのメモ";
    QTest::newRow("text on the window") << false << QStringList{} << "手書きのメモ" << false << QByteArrayList{} << "";
}

void TForm1Test::drops()
{
    QFETCH(bool, onView);
    QFETCH(QStringList, urls);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QByteArrayList, loaded);
    QFETCH(QString, inserted);
    WriteNative("a.trc", Track(1));
    WriteNative("b.trc", Track(2));
    WriteNative("\x83\x65\x83\x58\x83\x67.trc", Track(3));

    QMimeData data;
    QList<QUrl> urlList;
    for (const QString& url : urls)
        urlList << QUrl::fromEncoded(QString(url).replace(QStringLiteral("{dir}"), dir_->path()).toUtf8());
    if (!urlList.isEmpty())
        data.setUrls(urlList);
    if (!text.isEmpty())
        data.setText(text.replace(QStringLiteral("{dir}"), dir_->path()));

    QWidget* target = onView ? form_->RichEdit1->viewport() : static_cast<QWidget*>(form_.get());
    const QPoint at = onView ? QPoint(10, 10) : form_->Label2->geometry().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);  // what a file manager proposes by default
    QApplication::sendEvent(target, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &drop);
    QCOMPARE(drop.isAccepted(), accepted);
    if (accepted && !loaded.isEmpty()) {
        QCOMPARE(enter.dropAction(), Qt::CopyAction);  // never Move: the source keeps its file
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }

    QStringList listings;
    const std::string folder = QFile::encodeName(dir_->path()).toStdString() + '/';
    for (const QByteArray& name : loaded)
        listings << ViewTextOf(folder + name.toStdString());
    const QString expected = inserted + listings.join(u'\n');
    // The files load once the drop has returned, so that the drag's source is not kept waiting.
    QTRY_COMPARE(form_->RichEdit1->toPlainText(), expected);
    QTest::qWait(20);
    QCOMPARE(form_->RichEdit1->toPlainText(), expected);
    QCOMPARE(form_->MapWindow()->View()->Scene().Tracks().size(), static_cast<std::size_t>(loaded.size()));
}

void TForm1Test::newListingScrollsToTheTopAndTheCaretStays_data()
{
    QTest::addColumn<QString>("text");  // what the user typed before the loads
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("position");
    const QString memo = QStringLiteral("メモ一行目\nメモ二行目");
    QTest::newRow("selection in the user's text") << memo << 1 << 4;
    QTest::newRow("caret at the end, where the listing goes") << memo << 11 << 11;
    QTest::newRow("selection up to the end") << memo << 6 << 11;
    QTest::newRow("empty view") << QString() << 0 << 0;
}

void TForm1Test::newListingScrollsToTheTopAndTheCaretStays()
{
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, position);
    ListingView* view = form_->RichEdit1;
    const QString path = Write("long.trc", Track(100));
    view->setPlainText(text);
    const TextPos anchorAt = PosOfOffset(view, anchor), positionAt = PosOfOffset(view, position);
    view->SetSelection(anchorAt, positionAt);

    for (int load = 0; load < 3; ++load) {
        const qint64 first = view->Text().IsEmpty() ? 0 : view->LineCount();
        LoadNow(*form_, path);
        QCOMPARE(view->LineText(first), QStringLiteral("=====ファイルヘッダ情報================="));
        QCOMPARE(view->Anchor(), anchorAt);
        QCOMPARE(view->Caret(), positionAt);
        QCOMPARE(FirstVisibleBlock(view), first);
        QApplication::processEvents();  // the view lays itself out again; the position holds
        QCOMPARE(FirstVisibleBlock(view), first);
    }

    // A failed load leaves the view where the user put it.
    view->verticalScrollBar()->setValue(7);
    const qint64 top = FirstVisibleBlock(view);
    form_->LoadTrackFile(dir_->filePath(QStringLiteral("missing.trc")));
    form_->LoadTrackFile(Write("bad.trc", QByteArray("TRAC0.99")));
    QVERIFY(Settled(*form_));
    QApplication::processEvents();
    QCOMPARE(FirstVisibleBlock(view), top);
    QCOMPARE(view->verticalScrollBar()->value(), 7);
}

void TForm1Test::viewStaysBlackOnWhiteUnderADarkPalette()
{
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x1c));
    dark.setColor(QPalette::AlternateBase, QColor(0x28, 0x28, 0x2c));
    dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x34));
    dark.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xb4));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(dark);
    auto restore = qScopeGuard([&] { QApplication::setPalette(original); });

    // Both a window made under the dark palette and one that was there when it came.
    TForm1 fresh;
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    for (TForm1* form : {&fresh, form_.get()}) {
        QCOMPARE(form->RichEdit1->palette().color(QPalette::Base), QColor(Qt::white));
        QCOMPARE(form->RichEdit1->palette().color(QPalette::Text), QColor(Qt::black));
        QCOMPARE(form->palette().color(QPalette::Window), dark.color(QPalette::Window));
        QCOMPARE(form->Label1->palette().color(QPalette::WindowText), dark.color(QPalette::WindowText));
        QCOMPARE(form->RichEdit1->palette().color(QPalette::Highlight), dark.color(QPalette::Highlight));
    }

    LoadNow(fresh, Write(QStringLiteral("dark.trc"), Track(30)));
    fresh.RichEdit1->verticalScrollBar()->setValue(0);
    QTRY_VERIFY(fresh.RichEdit1->verticalScrollBar()->isVisible());
    const QImage picture = fresh.grab().toImage();
    picture.save(ScreenshotPath(QStringLiteral("zelm-dark.png")));
    // As painted: the view's ground is white, its text black; the window around it is dark.
    const QPoint viewOrigin = fresh.RichEdit1->mapTo(&fresh, QPoint(0, 0)) * picture.devicePixelRatio();
    QCOMPARE(picture.pixelColor(viewOrigin + QPoint(3, 300)), QColor(Qt::white));
    QCOMPARE(picture.pixelColor(fresh.centralWidget()->mapTo(&fresh, QPoint(2, 2))), dark.color(QPalette::Window));
    bool blackText = false;
    for (int x = 0; x < 200 && !blackText; ++x) {
        for (int y = 0; y < 40 && !blackText; ++y)
            blackText = picture.pixelColor(viewOrigin + QPoint(x, y)) == QColor(Qt::black);
    }
    QVERIFY(blackText);
}

void TForm1Test::qtTextsAreJapanese()
{
    QVERIFY(static_cast<ZelmApplication*>(qApp)->HasQtTranslation());
    QFileDialog* dialog = form_->OpenDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("開く"));
    // The real dialog, read from the loop it runs and cancelled.
    form_->SetFileChooser([this] {
        QTimer::singleShot(0, form_->OpenDialog1, [dialog = form_->OpenDialog1] {
            // Every date and size the locale writes fits its column.
            if (auto* tree = dialog->findChild<QTreeView*>()) {
                const QFontMetrics metrics(tree->font());
                const QString date = QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)),
                                                        QLocale::ShortFormat);
                dialog->setProperty("dateFits", tree->header()->sectionSize(3) > metrics.horizontalAdvance(date));
            }
            QStringList texts;
            if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
                for (QAbstractButton* button : buttons->buttons())
                    texts << button->text().remove(u'&');
            }
            if (auto* tree = dialog->findChild<QTreeView*>())
                texts << tree->model()->headerData(0, Qt::Horizontal).toString();
            dialog->setProperty("seen", texts);
            dialog->reject();
        });
        return form_->OpenDialog1->exec() == QDialog::Accepted ? std::optional<QString>(QStringLiteral("x"))
                                                                 : std::nullopt;
    });
    form_->KR1Click();
    const QStringList seen = dialog->property("seen").toStringList();
    // The open button carries its access key in the translation's own way: 開く(O).
    QVERIFY2(seen.contains(QStringLiteral("開く(O)")), qPrintable(seen.join(u',')));
    QVERIFY2(seen.contains(QStringLiteral("キャンセル")), qPrintable(seen.join(u',')));
    QVERIFY2(seen.contains(QStringLiteral("名前")), qPrintable(seen.join(u',')));
    QCOMPARE(form_->Label1->text(), QString());  // cancelled: nothing loaded
    QVERIFY(dialog->property("dateFits").toBool());
}

void TForm1Test::copyPutsTheSelectionOnTheClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("untouched"));
    form_->RichEdit1->setPlainText(QStringLiteral("軌跡\n　二行目"));
    form_->KC1Click();  // nothing selected
    QCOMPARE(clipboard->text(), QStringLiteral("untouched"));
    form_->RichEdit1->selectAll();
    form_->KC1Click();
    QCOMPARE(clipboard->text(), QStringLiteral("軌跡\n　二行目"));
}

void TForm1Test::menuOrderDecidesWhichItemTakesAKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("taker");  // object name of the heading or item, or empty
    QTest::newRow("Ctrl+L") << int(Qt::Key_L) << int(Qt::ControlModifier) << "KR1";
    QTest::newRow("Ctrl+E: Exit1 comes before Edit1") << int(Qt::Key_E) << int(Qt::ControlModifier) << "Exit1";
    QTest::newRow("Ctrl+F: a heading") << int(Qt::Key_F) << int(Qt::ControlModifier) << "KF1";
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << "KC1";
    QTest::newRow("Ctrl+M: the map, last") << int(Qt::Key_M) << int(Qt::ControlModifier) << "KM1";
    QTest::newRow("Ctrl+V: the map's heading holds no key") << int(Qt::Key_V) << int(Qt::ControlModifier) << "";
    QTest::newRow("Ctrl+Shift+M") << int(Qt::Key_M) << int(Qt::ControlModifier | Qt::ShiftModifier) << "";
    QTest::newRow("Ctrl+Shift+O: a folder into the map") << int(Qt::Key_O) << int(Qt::ControlModifier | Qt::ShiftModifier) << "KD1";
    QTest::newRow("Ctrl+Q: not the menu's (the window quits by its own key)") << int(Qt::Key_Q) << int(Qt::ControlModifier) << "";
    QTest::newRow("Ctrl+Shift+C") << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier) << "";
    QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << "";
    QTest::newRow("plain L") << int(Qt::Key_L) << 0 << "";
    QTest::newRow("plain M") << int(Qt::Key_M) << 0 << "";
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << int(Qt::ControlModifier) << "";
}

void TForm1Test::menuOrderDecidesWhichItemTakesAKey()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, taker);
    const int stored = StoredShortcutOf(key, Qt::KeyboardModifiers(modifiers));
    QAction* action = form_->Shortcuts->Match(stored);
    QString name;
    if (action)
        name = action->menu() ? action->menu()->objectName() : action->objectName();
    QCOMPARE(name, taker);
}

void TForm1Test::keysReachTheMenuBeforeTheView()
{
    KeySpy spy;
    form_->RichEdit1->installEventFilter(&spy);
    form_->RichEdit1->setPlainText(QStringLiteral("本文"));
    form_->RichEdit1->selectAll();
    QGuiApplication::clipboard()->clear();

    QTest::keyClick(form_->RichEdit1, Qt::Key_F, Qt::ControlModifier);  // a heading: nothing runs
    QTest::keyClick(form_->RichEdit1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("本文"));
    answer_.reset();
    QTest::keyClick(form_->RichEdit1, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(chooserCalls_, 1);
    QTest::keyClick(form_->RichEdit1, Qt::Key_A, Qt::ControlModifier);  // not the menu's: the view's

    QCOMPARE(spy.seen, QList<QKeyCombination>{QKeyCombination(Qt::ControlModifier, Qt::Key_A)});
    QCOMPARE(form_->RichEdit1->toPlainText(), QStringLiteral("本文"));
    QVERIFY(form_->isVisible());
}

void TForm1Test::mapWindowOpensFromTheMenuAndHoldsEveryLoadedTrack()
{
    TrackMapWindow* map = form_->MapWindow();
    QVERIFY(!map->isVisible());
    QVERIFY(map->isWindow());
    LoadNow(*form_, Write(QStringLiteral("one.trc"), Track(5)));  // before the map is shown
    LoadNow(*form_, dir_->filePath(QStringLiteral("missing.trc")));  // adds nothing

    QTest::keyClick(form_->RichEdit1, Qt::Key_M, Qt::ControlModifier);
    QVERIFY(QTest::qWaitForWindowExposed(map));
    QCOMPARE(map->windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("軌跡図"));
    QCOMPARE(map->View()->Scene().Tracks().size(), std::size_t{1});
    QVERIFY(form_->RichEdit1->toPlainText().endsWith(QStringLiteral("E 139, 45, 30.5")));  // Ctrl+M typed nothing

    LoadNow(*form_, Write(QStringLiteral("two.trc"), Track(7)));  // while it is open
    QCOMPARE(map->View()->Scene().Tracks().size(), std::size_t{2});
    QCOMPARE(map->View()->Scene().Tracks().back().stats.points, std::size_t{7});

    // The menu item raises the same window again rather than a second one.
    map->showMinimized();
    form_->KM1->trigger();
    QVERIFY(map->isVisible());
    QVERIFY(!(map->windowState() & Qt::WindowMinimized));
}

void TForm1Test::mapWindowGoesWithTheMainWindowOnly()
{
    TrackMapWindow* map = form_->MapWindow();
    QVERIFY(!map->testAttribute(Qt::WA_QuitOnClose));  // the map never keeps the program running
    form_->KM1Click();
    QVERIFY(QTest::qWaitForWindowExposed(map));
    map->close();
    QVERIFY(form_->isVisible());
    QCOMPARE(map->View()->Scene().Tracks().size(), std::size_t{0});

    // Closing the main window takes the map with it (the end-to-end run sees the program end).
    form_->KM1Click();
    QVERIFY(QTest::qWaitForWindowExposed(map));
    form_->Exit1Click();
    QVERIFY(!form_->isVisible());
    QVERIFY(!map->isVisible());

    // Ctrl+Shift+O opens a folder in the map, shown; Ctrl+Q quits as Ctrl+E does.
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    const QString folder = dir_->filePath(QStringLiteral("folder"));
    QDir().mkpath(folder);
    Write(QStringLiteral("folder/in-folder.trc"), Track(5));
    map->SetFolderChooser([&] { return std::vector<std::string>{QFile::encodeName(folder).toStdString()}; });
    QSignalSpy loaded(map, &TrackMapWindow::LoadingFinished);
    QTest::keyClick(form_->RichEdit1, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(loaded.wait(10000));
    QVERIFY(map->isVisible());
    QCOMPARE(map->Store()->Count(), std::size_t{1});
    form_->activateWindow();
    QTest::keyClick(form_->RichEdit1, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!form_->isVisible());
}

void TForm1Test::mapWindowIsMadeWhenFirstWantedWithEveryTrackLoadedBefore()
{
    LoadNow(*form_, Write(QStringLiteral("one.trc"), Track(4)));
    LoadNow(*form_, dir_->filePath(QStringLiteral("missing.trc")));
    LoadNow(*form_, Write(QStringLiteral("two.trc"), Track(6)));
    form_->RichEdit1->SetCaret({form_->RichEdit1->LineCount() - 1, 0});  // the last point of two.trc
    // Listing needs no map: none is made until it is wanted.
    const auto maps = [] {
        QList<QWidget*> found;
        for (QWidget* widget : QApplication::allWidgets()) {
            if (qobject_cast<TrackMapWindow*>(widget))
                found << widget;
        }
        return found;
    };
    QVERIFY(maps().isEmpty());
    TrackMapWindow* map = form_->MapWindow();
    QCOMPARE(maps(), QList<QWidget*>{map});
    QCOMPARE(form_->MapWindow(), map);
    // Then it holds them all, in the order they were loaded, the failure as a row of its own,
    // and marks the point already under the caret.
    QCOMPARE(map->View()->Scene().Tracks().size(), std::size_t{2});
    QCOMPARE(map->View()->Scene().Tracks().back().stats.points, std::size_t{6});
    QCOMPARE(map->Model()->Rows().size(), std::size_t{3});
    QVERIFY(map->View()->Marker().has_value());
    QVERIFY(std::abs(map->View()->Marker().value().latitude - (0x0FAF14 + 5) / 28800.0) < 1e-9);
}

void TForm1Test::exceptionInACommandIsShownAndTheLoopGoesOn()
{
    form_->SetFileChooser([]() -> std::optional<QString> { throw std::runtime_error("disk on fire"); });
    QString shown;
    // The message box is modal: read it and close it from the event loop it runs.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->close();
        }
    });
    QTest::keyClick(form_->RichEdit1, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(shown, QStringLiteral("disk on fire"));
    QVERIFY(form_->isVisible());
    QTest::keyClick(form_->RichEdit1, Qt::Key_X);  // the window still takes keys
    QCOMPARE(form_->RichEdit1->toPlainText(), QStringLiteral("x"));
}

void TForm1Test::ctrlECloses()
{
    QTest::keyClick(form_->RichEdit1, Qt::Key_E, Qt::ControlModifier);
    QVERIFY(!form_->isVisible());
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ZelmApplication app(argc, argv);
    // The map window draws no base map here: no test asks a real tile server.
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    TForm1Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "tform1_test.moc"
