// The main window's text view on the offscreen platform: typing and the input method, selection
// and copy across listings, undo, colours, and a text far longer than the view's pixels can count.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

#include "tests/support/trc_fixture.h"
#include "track/cp932.h"
#include "track/track_listing.h"
#include "ui/main/listing_view.h"

using namespace zelm;
using namespace zelm::ui;

namespace QTest {
template <>
char* toString(const TextPos& pos)
{
    return qstrdup(QByteArray::number(pos.line) + ':' + QByteArray::number(pos.column));
}
}  // namespace QTest

namespace {

// A track of `points` fixes; the name in code page 932 ("散歩") so that the header is not ASCII.
std::string WriteTrack(const QTemporaryDir& dir, const QString& name, int points, double start = 38.0)
{
    test::TrackBytes bytes;
    bytes.DateTime(2024, 5, 17, 6, 30, 0).Name("\x8e\x55\x95\xe0");
    for (int i = 0; i < points; ++i)
        bytes.PointAt(start + i * 1e-4, 140.0 + i * 1e-4);
    const std::string path = QFile::encodeName(dir.filePath(name)).toStdString();
    if (!test::WriteTrackFile(path, bytes.CountRecords().Bytes()))
        qFatal("cannot write %s", path.c_str());
    return path;
}

// The listing as the view shows it: its UTF-8 text without the last line feed.
QString TextOf(const std::string& path)
{
    QString text = QString::fromStdString(track::Cp932ToUtf8(track::ListTrackFile(path).text));
    text.chop(1);
    return text;
}

std::shared_ptr<const LineSource> ListingOf(const std::string& path, int track)
{
    return LineSource::FromTrack(std::make_shared<const track::Track>(track::ReadTrack(path)), track);
}

// The top of a line shown in the view, in viewport coordinates.
int TopOf(ListingView& view, qint64 line)
{
    int y = view.FirstVisibleLine() == 0 ? ListingView::kMargin : 0;
    const int height = QFontMetrics(view.font()).height();
    for (qint64 at = view.FirstVisibleLine(); at < line; ++at)
        y += view.RowsOfLine(at) * height;
    return y;
}

}  // namespace

class ListingViewTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typingGoesInAtTheCaretAndUndoesByStep();
    void inputMethodPreeditIsShownButNotTextUntilCommitted();
    void keysAndMouseSelectAcrossTwoListingsAndCopyGivesTheirLines();
    void cutAcrossListingsAndUndoBringsBackTheListings();
    void appendingKeepsTheCaretAndWhatWasTyped();
    void pointLinesKnowTheirTrackAndPointUntilChanged();
    void listingLinesAreTheListingsEntriesWhateverTheFileHolds();
    void coloursComeFromThePaletteLightOrDark();
    void textFarTallerThanAWidgetCanBeIsScrolledAndSelectedToItsEnd();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ListingView> view_;
};

void ListingViewTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    view_ = std::make_unique<ListingView>();
    QFont font(QStringLiteral("Terminal"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(18);
    view_->setFont(font);
    // Wide enough for a point entry on one line in whatever face stands in for the family.
    view_->resize(QFontMetrics(font).horizontalAdvance(QString(47, u'0')) + 2 * ListingView::kMargin + 30, 337);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    view_->setFocus();
}

void ListingViewTest::cleanup()
{
    view_.reset();
    dir_.reset();
}

void ListingViewTest::typingGoesInAtTheCaretAndUndoesByStep()
{
    ListingView& view = *view_;
    QTest::keyClicks(&view, QStringLiteral("abc"));
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClicks(&view, QStringLiteral("def"));
    QCOMPARE(view.toPlainText(), QStringLiteral("abc\ndef"));
    QCOMPARE(view.Caret(), (TextPos{1, 3}));

    // A move of the caret ends a step: what is typed after it undoes on its own.
    QTest::keyClick(&view, Qt::Key_Up);
    QCOMPARE(view.Caret(), (TextPos{0, 3}));
    QTest::keyClick(&view, Qt::Key_Home);
    QTest::keyClicks(&view, QStringLiteral("X"));
    QTest::keyClick(&view, Qt::Key_Delete);  // takes the "a"
    QCOMPARE(view.toPlainText(), QStringLiteral("Xbc\ndef"));
    QTest::keyClick(&view, Qt::Key_End);
    QTest::keyClick(&view, Qt::Key_Delete);  // joins the lines
    QCOMPARE(view.toPlainText(), QStringLiteral("Xbcdef"));
    QTest::keyClick(&view, Qt::Key_Backspace);
    QCOMPARE(view.toPlainText(), QStringLiteral("Xbdef"));

    // The join and the backspace after it are one step, as is "X" and the delete after it.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view.toPlainText(), QStringLiteral("Xbc\ndef"));
    QCOMPARE(view.Caret(), (TextPos{0, 3}));
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view.toPlainText(), QStringLiteral("abc\ndef"));
    QCOMPARE(view.Caret(), (TextPos{0, 0}));
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view.toPlainText(), QString());
    QVERIFY(!view.isUndoAvailable());
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view.toPlainText(), QStringLiteral("abc\ndef"));
    view.redo();
    QCOMPARE(view.toPlainText(), QStringLiteral("Xbc\ndef"));

    // Typing over a selection replaces it; a tab is typed, not a move of the focus.
    view.SetSelection({0, 1}, {1, 1});
    QTest::keyClick(&view, Qt::Key_Tab);
    QCOMPARE(view.toPlainText(), QStringLiteral("X\tef"));
    QVERIFY(view.hasFocus());
}

void ListingViewTest::inputMethodPreeditIsShownButNotTextUntilCommitted()
{
    ListingView& view = *view_;
    QTest::keyClicks(&view, QStringLiteral("abc"));
    QVERIFY(view.inputMethodQuery(Qt::ImEnabled).toBool());
    const QRect before = view.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QImage plain = view.viewport()->grab().toImage();

    QInputMethodEvent preedit(QStringLiteral("きょう"), {{QInputMethodEvent::Cursor, 3, 1, QVariant()}});
    QApplication::sendEvent(&view, &preedit);
    QCOMPARE(view.toPlainText(), QStringLiteral("abc"));  // not text yet
    QCOMPARE(view.Preedit(), QStringLiteral("きょう"));
    QCOMPARE(view.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("abc"));
    QCOMPARE(view.inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
    // The candidate window goes after the pre-edit text, which is painted.
    const QRect during = view.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QVERIFY2(during.x() > before.x() + 2 * QFontMetrics(view.font()).horizontalAdvance(u'a'),
             qPrintable(QStringLiteral("%1 %2").arg(during.x()).arg(before.x())));
    QVERIFY(view.viewport()->grab().toImage() != plain);

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("今日"));
    QApplication::sendEvent(&view, &commit);
    QCOMPARE(view.toPlainText(), QStringLiteral("abc今日"));
    QCOMPARE(view.Preedit(), QString());
    QCOMPARE(view.Caret(), (TextPos{0, 5}));

    // Reconversion: the input method replaces the two characters before the caret.
    QInputMethodEvent reconvert;
    reconvert.setCommitString(QStringLiteral("京"), -2, 2);
    QApplication::sendEvent(&view, &reconvert);
    QCOMPARE(view.toPlainText(), QStringLiteral("abc京"));

    // A pre-edit over a selection takes the selection's place; the commit is undone with typing.
    view.SetSelection({0, 0}, {0, 3});
    QInputMethodEvent over(QStringLiteral("め"), {});
    QApplication::sendEvent(&view, &over);
    QCOMPARE(view.toPlainText(), QStringLiteral("京"));
    QInputMethodEvent done;
    done.setCommitString(QStringLiteral("メモ"));
    QApplication::sendEvent(&view, &done);
    QCOMPARE(view.toPlainText(), QStringLiteral("メモ京"));
    view.undo();
    QCOMPARE(view.toPlainText(), QStringLiteral("abc京"));
}

void ListingViewTest::keysAndMouseSelectAcrossTwoListingsAndCopyGivesTheirLines()
{
    ListingView& view = *view_;
    const std::string a = WriteTrack(*dir_, "a.trc", 30), b = WriteTrack(*dir_, "b.trc", 25, 39.0);
    view.AppendListing(ListingOf(a, 0));
    const qint64 second = view.AppendListing(ListingOf(b, 1));
    const QStringList lines = (TextOf(a) + u'\n' + TextOf(b)).split(u'\n');
    QCOMPARE(second, TextOf(a).count(u'\n') + 1);
    QCOMPARE(view.LineCount(), lines.size());
    QCOMPARE(view.toPlainText(), lines.join(u'\n'));

    // Keys: from the middle of the first listing's last point to the second's first point.
    view.SetCaret({second - 1, 10});
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(view.Caret(), (TextPos{second + 6, static_cast<int>(lines[second + 6].size())}));
    QVERIFY(lines[second + 6].startsWith(QStringLiteral("[   1]")));
    const QString expected = lines[second - 1].mid(10) + u'\n' + lines.mid(second, 7).join(u'\n');
    QCOMPARE(view.SelectedText(), expected);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_Insert, Qt::ControlModifier);  // the view's own copy key
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // The mouse: pressed on a line near the end of the first listing, dragged into the second.
    view.ScrollToLine(second - 4);
    const int height = QFontMetrics(view.font()).height();
    const QPoint from(ListingView::kMargin + 1, TopOf(view, second - 3) + height / 2);
    const QPoint to(ListingView::kMargin + 1, TopOf(view, second + 2) + height / 2);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view.viewport(), to);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(view.Anchor(), (TextPos{second - 3, 0}));
    QCOMPARE(view.Caret(), (TextPos{second + 2, 0}));
    QCOMPARE(view.SelectedText(), lines.mid(second - 3, 5).join(u'\n') + u'\n');

    // Everything: both listings, line for line.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), lines.join(u'\n'));
}

void ListingViewTest::cutAcrossListingsAndUndoBringsBackTheListings()
{
    ListingView& view = *view_;
    const std::string a = WriteTrack(*dir_, "a.trc", 40), b = WriteTrack(*dir_, "b.trc", 40, 39.0);
    view.setPlainText(QStringLiteral("メモ"));
    view.AppendListing(ListingOf(a, 0));
    const qint64 second = view.AppendListing(ListingOf(b, 1));
    const QString whole = view.toPlainText();

    view.SetSelection({3, 2}, {second + 9, 4});
    const QString selected = view.SelectedText();
    view.cut();
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    QCOMPARE(view.toPlainText().size(), whole.size() - selected.size());
    view.paste();
    QCOMPARE(view.toPlainText(), whole);
    view.undo();  // the paste
    view.undo();  // the cut
    QCOMPARE(view.toPlainText(), whole);
    QCOMPARE(view.SelectedText(), selected);
    // The lines came back as the listings' own: their points are known again.
    QCOMPARE(view.Text().Origin(second + 9).track, 1);
    QCOMPARE(view.Text().Origin(second + 9).point, 4u);
    QCOMPARE(view.Text().Origin(10).point, 4u);  // after the typed line and six of header
}

void ListingViewTest::appendingKeepsTheCaretAndWhatWasTyped()
{
    ListingView& view = *view_;
    const std::string a = WriteTrack(*dir_, "a.trc", 5);
    QTest::keyClicks(&view, QStringLiteral("first"));
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClicks(&view, QStringLiteral("no end"));
    view.SetSelection({0, 1}, {1, 2});
    QCOMPARE(view.AppendListing(ListingOf(a, 0)), 2);
    QCOMPARE(view.toPlainText(), QStringLiteral("first\nno end\n") + TextOf(a));
    QCOMPARE(view.Anchor(), (TextPos{0, 1}));
    QCOMPARE(view.Caret(), (TextPos{1, 2}));
    // What was typed before the listing still undoes, and leaves the listing alone.
    view.undo();
    QCOMPARE(view.toPlainText(), u'\n' + TextOf(a));
    // An empty view takes the listing on its first line, as it would a first line of text.
    view.setPlainText(QString());
    QCOMPARE(view.AppendListing(ListingOf(a, 0)), 0);
    QCOMPARE(view.toPlainText(), TextOf(a));
}

void ListingViewTest::pointLinesKnowTheirTrackAndPointUntilChanged()
{
    ListingView& view = *view_;
    // A data name that holds a line feed makes the header a line longer.
    test::TrackBytes bytes;
    bytes.Name("ab\ncd").PointAt(38.0, 140.0).PointAt(38.1, 140.1).CountRecords();
    const std::string path = QFile::encodeName(dir_->filePath("name.trc")).toStdString();
    QVERIFY(test::WriteTrackFile(path, bytes.Bytes()));
    view.setPlainText(QStringLiteral("typed"));
    const qint64 first = view.AppendListing(ListingOf(path, 3));
    for (qint64 line = 0; line < view.LineCount(); ++line) {
        const QString text = view.LineText(line);
        const LineOrigin origin = view.Text().Origin(line);
        const bool point = text.startsWith(u'[');
        QCOMPARE(origin.point, point ? text.mid(1, 4).trimmed().toUInt() : 0u);
        QCOMPARE(origin.track, line >= first ? 3 : -1);
    }
    QCOMPARE(view.LineText(first + 7), QStringLiteral("[   1]   N  38,  0,  0.0     E 140,  0,  0.0"));
    // A line the user changes is the user's.
    view.SetCaret({first + 8, 0});
    QTest::keyClicks(&view, QStringLiteral("#"));
    QCOMPARE(view.Text().Origin(first + 8).point, 0u);
    QCOMPARE(view.Text().Origin(first + 7).point, 1u);
}

void ListingViewTest::listingLinesAreTheListingsEntriesWhateverTheFileHolds()
{
    // A listing's lines are made from the track's records when asked for: each must be the line
    // the listing's text has there, header lines decoded from code page 932 and all.
    const auto walk = [](int points) {
        test::TrackBytes bytes;
        bytes.DateTime(1998, 2, 13, 1, 15, 58).Name("\x8e\x55\x95\xe0");
        for (int i = 0; i < points; ++i)
            bytes.PointAt(35.0 + i * 1e-5, 139.0 + i * 1e-5);
        return bytes.CountRecords();
    };
    test::TrackBytes cut = walk(3).Count(5);
    cut.Truncate(cut.Bytes().size() - 5);  // the third record in part, two more claimed
    struct Case {
        const char* name;
        std::string bytes;
        const char* lastLine;  // when given, the last line as the format rules give it
    };
    const Case cases[] = {
        {"no points", walk(0).Bytes(), ""},
        {"both values 0", test::TrackBytes().Point(0, 0).CountRecords().Bytes(),
         "[   1]   N   0,  0,  0.0     E   0,  0,  0.0"},
        {"the signature alone: 65535 points of 0xFF", test::TrackBytes().Truncate(8).Bytes(),
         "[65535]   N 582, 32, 31.8     E 582, 32, 31.8"},
        {"five-digit points", walk(65535).Bytes(), nullptr},
        {"a name ending in a line feed", test::TrackBytes().Name("abc\n").Point(1, 2).CountRecords().Bytes(), nullptr},
        {"a name of 20 double-byte bytes and a bad date byte",
         test::TrackBytes().Name("\x92\xb7\x82\xa2\x8e\x55\x95\xe0\x92\xb7\x82\xa2\x8e\x55\x95\xe0\x92\xb7\x82\xa2")
             .DateTime({0xAB, 0x98, 0x02, 0x13, 0x01, 0x15, 0x58})
             .Point(28800, 28800)
             .CountRecords()
             .Bytes(),
         nullptr},
        {"a record cut short", cut.Bytes(), "[   5]   N 582, 32, 31.8     E 582, 32, 31.8"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = QFile::encodeName(dir_->filePath(QStringLiteral("case%1.trc").arg(n++))).toStdString();
        QVERIFY(test::WriteTrackFile(path, c.bytes));
        const auto read = std::make_shared<const track::Track>(track::ReadTrack(path));
        const auto source = LineSource::FromTrack(read, 7);
        const QStringList lines = TextOf(path).split(u'\n');
        QCOMPARE(source->LineCount(), static_cast<std::uint32_t>(lines.size()));
        const std::uint32_t header = static_cast<std::uint32_t>(lines.size()) - read->header.pointCount;
        for (std::uint32_t i = 0; i < source->LineCount(); ++i) {
            QVERIFY2(source->Line(i) == lines[static_cast<qsizetype>(i)],
                     qPrintable(QStringLiteral("%1, line %2: %3").arg(QLatin1String(c.name)).arg(i).arg(source->Line(i))));
            const std::uint32_t point = i >= header ? i - header + 1 : 0;
            QCOMPARE(source->PointOfLine(i), point);
            if (point > 0)
                QCOMPARE(source->LineOfPoint(point), i);
        }
        if (c.lastLine != nullptr)
            QCOMPARE(source->Line(source->LineCount() - 1), QString::fromLatin1(c.lastLine));
        QCOMPARE(source->Track(), 7);
        QVERIFY(source->IsListing());
    }
}

void ListingViewTest::coloursComeFromThePaletteLightOrDark()
{
    ListingView& view = *view_;
    view.setPlainText(QStringLiteral("MMMMMMMM\nMMMMMMMM"));
    const QPoint inText(ListingView::kMargin + 20, ListingView::kMargin + 5);
    const QPoint below(200, 300);
    for (const bool dark : {false, true}) {
        QPalette palette = view.palette();
        palette.setColor(QPalette::Base, dark ? QColor(0x18, 0x18, 0x1c) : QColor(Qt::white));
        palette.setColor(QPalette::Text, dark ? QColor(0xe0, 0xe0, 0xe0) : QColor(Qt::black));
        palette.setColor(QPalette::Highlight, dark ? QColor(0x3d, 0x6e, 0xb4) : QColor(0x30, 0x8c, 0xc6));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        view.setPalette(palette);
        view.SetSelection({0, 0}, {0, 0});
        QImage image = view.viewport()->grab().toImage();
        QCOMPARE(image.pixelColor(below), palette.color(QPalette::Base));
        bool text = false;
        for (int x = 0; x < 80 && !text; ++x)
            for (int y = 0; y < 20 && !text; ++y)
                text = image.pixelColor(x, y) == palette.color(QPalette::Text);
        QVERIFY2(text, dark ? "dark" : "light");
        view.SetSelection({0, 0}, {1, 8});
        image = view.viewport()->grab().toImage();
        bool highlighted = false;
        for (int x = inText.x(); x < inText.x() + 40 && !highlighted; ++x)
            highlighted = image.pixelColor(x, inText.y()) == palette.color(QPalette::Highlight);
        QVERIFY2(highlighted, dark ? "dark" : "light");
        QCOMPARE(image.pixelColor(below), palette.color(QPalette::Base));
    }
}

void ListingViewTest::textFarTallerThanAWidgetCanBeIsScrolledAndSelectedToItsEnd()
{
    // Twenty listings of the most points a file can claim: 1.3 million lines, over 24 million
    // pixels tall, past the 16.7 million pixels (2^24) any widget coordinate can safely hold.
    ListingView& view = *view_;
    const std::string path = WriteTrack(*dir_, "max.trc", 65535);
    const auto listing = ListingOf(path, 0);
    const QStringList lines = TextOf(path).split(u'\n');
    for (int i = 0; i < 20; ++i)
        view.AppendListing(listing);
    QCOMPARE(view.LineCount(), 20 * lines.size());
    QVERIFY(view.LineCount() * QFontMetrics(view.font()).height() > (1 << 24));
    QCOMPARE(view.Text().PieceCount(), std::size_t{20});  // one listing's bytes, twenty pieces

    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    const qint64 last = view.LineCount() - 1;
    QCOMPARE(view.Caret(), (TextPos{last, static_cast<int>(lines.back().size())}));
    QCOMPARE(view.LineText(last), lines.back());
    QVERIFY(view.LineText(last).startsWith(QStringLiteral("[65535]")));
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    QVERIFY(view.viewport()->rect().contains(view.CaretRect()));
    const int height = QFontMetrics(view.font()).height();
    QCOMPARE(view.PositionAt(view.CaretRect().center()), view.Caret());
    QCOMPARE(view.PositionAt(QPoint(ListingView::kMargin, view.CaretRect().top() - height / 2)).line, last - 1);

    // Selected up across the last two listings' seam with keys, and copied.
    for (int i = 0; i < lines.size() + 2; ++i)
        QTest::keyClick(&view, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(view.Caret().line, last - lines.size() - 2);
    view.copy();
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, lines.mid(lines.size() - 3).join(u'\n') + u'\n' + lines.join(u'\n'));

    // Page keys and the scroll bar reach every part of it.
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view.FirstVisibleLine(), 0);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    const qint64 middle = view.FirstVisibleLine();
    QCOMPARE(view.LineText(middle), lines[middle % lines.size()]);
    QCOMPARE(view.PositionAt(QPoint(ListingView::kMargin, height / 2)).line, middle);
}

QTEST_MAIN(ListingViewTest)

#include "listing_view_test.moc"
