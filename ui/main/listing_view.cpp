/*
 * Shows a ListingText in a scrolled widget that wraps, paints and edits its lines itself. Each
 * line gets a wrapped QTextLayout, built when first needed and cached in layouts_ by line number.
 * Changes to the text, width, font or pre-edit must drop the cached layouts that they make stale.
 * The vertical scroll bar counts lines, not pixels, and a line's place on screen is found by
 * adding up the wrapped rows of the lines above it from the first visible one. Typing, deleting,
 * pasting and dropping go through Insert, which records undo steps as the pieces it replaced; undo
 * and redo swap those pieces back with ReplaceLines.
 */
#include "ui/main/listing_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zelm::ui {

namespace {

// Word characters are letters, digits and underscore; WordStart, WordEnd and double-click all use
// this test.
bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Line breaks of every kind a pasted or dropped text may bring, as the view's own.
QString PlainLines(QString text)
{
    // "\r\n" is replaced before a lone '\r'; in the other order each pair would become two line
    // feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

}  // namespace

ListingView::ListingView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // paintEvent fills the whole dirty area with the Base colour itself, so Qt need not clear it
    // first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    UpdateScrollBars();
}

ListingView::~ListingView() = default;

// At least one pixel, so the divisions by the line height in UpdateScrollBars and PositionAt never
// divide by zero.
int ListingView::LineHeight() const { return std::max(1, static_cast<int>(std::ceil(QFontMetricsF(font()).height()))); }

// Layouts wrap at the viewport width less a margin on each side, and never at less than one pixel.
int ListingView::LineWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

// The top margin shows only while the first line is at the top; further down, lines start flush
// with the viewport.
int ListingView::TopOffset() const { return FirstVisibleLine() == 0 ? kMargin : 0; }

// The scroll bar's value is the number of the first visible line.
qint64 ListingView::FirstVisibleLine() const { return verticalScrollBar()->value(); }

void ListingView::ScrollToLine(qint64 line)
{
    verticalScrollBar()->setValue(static_cast<int>(std::clamp<qint64>(line, 0, verticalScrollBar()->maximum())));
}

QTextLayout* ListingView::Layout(qint64 line) const
{
    if (auto it = layouts_.constFind(line); it != layouts_.constEnd())
        return it->get();
    // Layouts are kept only for what is near the screen; scrolling far makes new ones.
    if (layouts_.size() > 512)
        layouts_.clear();
    auto layout = std::make_shared<QTextLayout>(text_.Line(line), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    // The pre-edit is laid out inside the caret's line at the caret's column and underlined, but
    // it is not in text_; this layout differs from the stored line while composing.
    if (line == caret_.line && !preedit_.isEmpty()) {
        layout->setPreeditArea(caret_.column, preedit_);
        QTextLayout::FormatRange underline;
        underline.start = caret_.column;
        underline.length = static_cast<int>(preedit_.size());
        underline.format.setFontUnderline(true);
        layout->setFormats({underline});
    }
    const int height = LineHeight();
    const qreal width = LineWidth();
    int rows = 0;
    layout->beginLayout();
    // Every wrapped row is placed at its index times LineHeight, so each row is the same height
    // whatever the font gives it.
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, rows++ * height));
    }
    layout->endLayout();
    QTextLayout* raw = layout.get();
    layouts_.insert(line, std::move(layout));
    return raw;
}

void ListingView::DropLayouts() { layouts_.clear(); }

// An unwrapped line counts as one row even when its layout reports none.
int ListingView::RowsOfLine(qint64 line) { return std::max(1, Layout(line)->lineCount()); }

std::optional<int> ListingView::LineTop(qint64 line) const
{
    // Lines above the first visible one have no top. Otherwise rows are added up from the top:
    // with a height of 16 and the two lines above taking 1 and 2 rows, the line's top is TopOffset
    // + 48. A line whose top falls below the viewport gives no top.
    const qint64 top = FirstVisibleLine();
    if (line < top)
        return std::nullopt;
    int y = TopOffset();
    const int height = LineHeight();
    for (qint64 at = top; at < line; ++at) {
        y += std::max(1, Layout(at)->lineCount()) * height;
        if (y > viewport()->height())
            return std::nullopt;
    }
    return y;
}

void ListingView::UpdateScrollBars()
{
    // The last page: as many whole lines from the end as the view holds, each as it wraps.
    const int height = LineHeight();
    const int room = viewport()->height() - kMargin;
    qint64 fit = 0;
    int used = 0;
    // Lines are counted back from the end until they overflow. fit is how many last lines show
    // whole, so scrolling to LineCount - fit puts the last line at the bottom. With 100 lines, of
    // which the last 20 fit, the range is 0 to 80.
    for (qint64 line = LineCount() - 1; line >= 0; --line) {
        used += std::max(1, Layout(line)->lineCount()) * height;
        if (used > room)
            break;
        ++fit;
    }
    // At least one line, so a last line taller than the view can still be scrolled to.
    fit = std::max<qint64>(fit, 1);
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(1);
    // The page step counts single-height rows; MoveKey moves the caret that many rows for Page Up
    // and Page Down.
    bar->setPageStep(std::max(1, room / height));
    // The scroll bar takes an int, so the top value is capped at INT_MAX.
    bar->setRange(0, static_cast<int>(std::min<qint64>(std::max<qint64>(0, LineCount() - fit), INT_MAX)));
    // Lines wrap at the view's width, so nothing is ever wider.
    horizontalScrollBar()->setRange(0, 0);
}

// No pixels are moved: paintEvent works out everything again from the scroll bar's value.
void ListingView::scrollContentsBy(int, int) { viewport()->update(); }

void ListingView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width changes how every line wraps, so the layouts go before the scroll range is
    // counted again.
    DropLayouts();
    UpdateScrollBars();
}

void ListingView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        DropLayouts();
        UpdateScrollBars();
        viewport()->update();
    } else if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

void ListingView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QPalette& colours = palette();
    painter.fillRect(event->rect(), colours.color(QPalette::Base));
    painter.setPen(colours.color(QPalette::Text));
    const TextPos from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    const int height = LineHeight();
    const int bottom = event->rect().bottom();
    // The caret is drawn only while its blink phase is on and the view has focus.
    const bool caretOn = caretShown_ && hasFocus();
    int y = TopOffset();
    // Painting stops once y passes the bottom of the dirty area, so lines are laid out only as far
    // down as they are painted.
    for (qint64 line = FirstVisibleLine(); line < LineCount() && y <= bottom; ++line) {
        QTextLayout* layout = Layout(line);
        const int rows = std::max(1, layout->lineCount());
        // Lines wholly above the dirty area are measured but not drawn.
        if (y + rows * height >= event->rect().top()) {
            QList<QTextLayout::FormatRange> selection;
            if (from != to && line >= from.line && line <= to.line) {
                QTextLayout::FormatRange range;
                // The first selected line is highlighted from from.column, the last one up to
                // to.column, and lines between in full.
                range.start = line == from.line ? from.column : 0;
                const int end = line == to.line ? to.column : static_cast<int>(layout->text().size());
                range.length = end - range.start;
                range.format.setBackground(colours.brush(QPalette::Highlight));
                range.format.setForeground(colours.brush(QPalette::HighlightedText));
                selection << range;
                if (line < to.line) {
                    // The line break is selected too: a space's width after the last row.
                    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
                    // The break's mark starts where the last row's text ends.
                    const qreal x = kMargin + last.naturalTextWidth();
                    painter.fillRect(QRectF(x, y + last.y(), QFontMetricsF(font()).horizontalAdvance(u' '), height),
                                     colours.brush(QPalette::Highlight));
                }
            }
            layout->draw(&painter, QPointF(kMargin, y), selection);
            if (caretOn && line == caret_.line)
                layout->drawCursor(&painter, QPointF(kMargin, y), caret_.column + (preedit_.isEmpty() ? 0 : preeditCursor_), 1);
        }
        y += rows * height;
    }
}

TextPos ListingView::PositionAt(QPoint point)
{
    const int height = LineHeight();
    int y = TopOffset();
    qint64 line = FirstVisibleLine();
    if (point.y() < y)
        return text_.Clamp({line, 0});
    for (; line < LineCount(); ++line) {
        QTextLayout* layout = Layout(line);
        const int rows = std::max(1, layout->lineCount());
        if (point.y() < y + rows * height) {
            // The row within the line comes from the offset in row heights; xToCursor gives the
            // column nearest x on that row.
            const int row = std::clamp((point.y() - y) / height, 0, layout->lineCount() - 1);
            const int column = layout->lineAt(row).xToCursor(point.x() - kMargin);
            return text_.Clamp({line, column});
        }
        y += rows * height;
    }
    // A point below the last line maps to the end of the text.
    return text_.End();
}

QRect ListingView::CaretRect() const
{
    const std::optional<int> top = LineTop(caret_.line);
    if (!top)
        return QRect();
    QTextLayout* layout = Layout(caret_.line);
    const int column = caret_.column + (preedit_.isEmpty() ? 0 : preeditCursor_);
    const QTextLine row = layout->lineForTextPosition(column);
    if (!row.isValid())
        return QRect(kMargin, *top, 1, LineHeight());
    return QRect(kMargin + static_cast<int>(row.cursorToX(column)), *top + static_cast<int>(row.y()), 1, LineHeight());
}

void ListingView::EnsureCaretVisible()
{
    const qint64 top = FirstVisibleLine();
    if (caret_.line < top) {
        // A caret above the view makes its line the first one shown.
        ScrollToLine(caret_.line);
        return;
    }
    // The caret's line shown whole: the lines above it that fit with it, from its bottom up.
    const int height = LineHeight();
    const int room = viewport()->height() - kMargin;
    int used = 0;
    qint64 first = caret_.line;
    // Walking up from the caret's line, first becomes the highest line that can be at the top
    // while the caret's whole line still shows. If the caret's line and the two above it fit, the
    // view scrolls down only to make caret_.line - 2 first. This never scrolls up, and a line
    // taller than the view is put at the top.
    for (qint64 line = caret_.line; line >= top; --line) {
        used += std::max(1, Layout(line)->lineCount()) * height;
        if (used > room)
            break;
        first = line;
    }
    if (first > top)
        ScrollToLine(first);
}

void ListingView::RestartBlink()
{
    // Any move shows the caret at once and restarts the timer, so the caret never disappears
    // mid-move. Each blink phase lasts half the flash time, and a flash time of 0 means no
    // blinking.
    caretShown_ = true;
    blink_.stop();
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
}

void ListingView::timerEvent(QTimerEvent* event)
{
    // Timers other than the blink go to the base class.
    if (event->timerId() != blink_.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    caretShown_ = !caretShown_;
    // Only a strip around the caret, two pixels wider on each side, is repainted.
    viewport()->update(CaretRect().adjusted(-2, 0, 2, 0));
}

void ListingView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void ListingView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    viewport()->update();
}

// Returning false keeps Tab in the view, where keyPressEvent types it.
bool ListingView::focusNextPrevChild(bool) { return false; }  // Tab is typed, as in any text

void ListingView::SelectionChanged(bool keepX)
{
    // Only vertical moves pass keepX, so the x they aim for survives short lines on the way; any
    // other move forgets it.
    if (!keepX)
        wantedX_.reset();
    // A pre-edit is laid out into the caret's line: wherever the caret went, lines are laid out anew.
    if (!preedit_.isEmpty())
        DropLayouts();
    // A move closes the typing run, so the next keystroke starts a new undo step.
    typingOpen_ = false;
    EnsureCaretVisible();
    viewport()->update();
    RestartBlink();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    emit cursorPositionChanged();
}

void ListingView::TextChanged()
{
    DropLayouts();
    UpdateScrollBars();
    EnsureCaretVisible();
    viewport()->update();
    RestartBlink();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    emit cursorPositionChanged();
}

void ListingView::SetSelection(TextPos anchor, TextPos caret)
{
    anchor_ = text_.Clamp(anchor);
    caret_ = text_.Clamp(caret);
    SelectionChanged();
}

QString ListingView::SelectedText() const { return text_.Text(std::min(anchor_, caret_), std::max(anchor_, caret_)); }

void ListingView::setPlainText(const QString& text)
{
    text_.SetText(PlainLines(text));
    // Undo steps name lines by number, so they are cleared with the text they refer to.
    undo_.clear();
    redo_.clear();
    preedit_.clear();
    // Caret and anchor go to the start before TextChanged scrolls to show the caret.
    caret_ = anchor_ = {};
    DropLayouts();
    UpdateScrollBars();
    ScrollToLine(0);
    TextChanged();
}

void ListingView::appendPlainText(const QString& text) { AppendListing(LineSource::FromText(PlainLines(text))); }

qint64 ListingView::AppendListing(std::shared_ptr<const LineSource> listing)
{
    // Steps to undo name lines by number; only a text that was empty has its line taken.
    if (text_.IsEmpty()) {
        undo_.clear();
        redo_.clear();
        typingOpen_ = false;
    }
    const qint64 first = text_.Append(std::move(listing));
    // Layouts of the lines before stay what they were, unless the empty line was taken.
    if (first == 0)
        DropLayouts();
    // The caret, the selection and the scroll position stay where they were; only the range grows.
    UpdateScrollBars();
    viewport()->update();
    return first;
}

void ListingView::Insert(const QString& text, Edit kind)
{
    const TextPos a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
    // An empty selection replaced by nothing changes nothing and records no step.
    if (a == b && text.isEmpty())
        return;
    LinePieces removed;
    qint64 inserted = 0;
    const bool typing = kind == Edit::Typing;
    // A typing edit joins the last step when that step was typing, no move has closed the run
    // since, and the edited lines lie within the lines the step covers.
    const bool join = typing && typingOpen_ && !undo_.empty() && undo_.back().typing &&
                      a.line >= undo_.back().first && b.line < undo_.back().first + undo_.back().count;
    const TextPos end = text_.Replace(a, b, text, &removed, &inserted);
    if (join)
        undo_.back().count += inserted - (b.line - a.line + 1);
    else
        undo_.push_back({a.line, inserted, std::move(removed), anchor_, caret_, typing});
    // A new edit leaves nothing to redo.
    redo_.clear();
    anchor_ = caret_ = end;
    wantedX_.reset();
    TextChanged();
    // Set after TextChanged, so only a typing edit leaves the run open for the next keystroke to
    // join.
    typingOpen_ = typing;
}

void ListingView::Apply(std::vector<Step>& from, std::vector<Step>& to)
{
    if (from.empty())
        return;
    // The top step's pieces go back in place of the lines it covers. Its inverse, holding the
    // lines taken out and the current anchor and caret, goes onto the other stack, so undo and
    // redo are the same operation run in opposite directions.
    Step step = std::move(from.back());
    from.pop_back();
    // The restored pieces' line count is how many lines the inverse step covers.
    const qint64 lines = ListingText::LinesOf(step.pieces);
    LinePieces removed = text_.ReplaceLines(step.first, step.count, std::move(step.pieces));
    // Steps made here are never marked typing, so new typing never joins a redone or undone step.
    to.push_back({step.first, lines, std::move(removed), anchor_, caret_, false});
    anchor_ = text_.Clamp(step.anchor);
    caret_ = text_.Clamp(step.caret);
    TextChanged();
    typingOpen_ = false;
}

void ListingView::undo() { Apply(undo_, redo_); }
void ListingView::redo() { Apply(redo_, undo_); }

void ListingView::copy()
{
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

void ListingView::cut()
{
    if (!HasSelection())
        return;
    copy();
    // Deleting as Other keeps a cut out of any typing step.
    Insert(QString(), Edit::Other);
}

void ListingView::paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        Insert(PlainLines(text), Edit::Other);
}

void ListingView::selectAll()
{
    anchor_ = {0, 0};
    caret_ = text_.End();
    // The caret goes to the end, but the view stays where the user was reading.
    wantedX_.reset();
    typingOpen_ = false;
    viewport()->update();
    RestartBlink();
    emit cursorPositionChanged();
}

TextPos ListingView::WordStart(TextPos pos) const
{
    // Steps left over spaces, then over a run of word characters, or else over one other
    // character. In "ab cd" from column 3, the space is skipped to column 2, then "ab" to column
    // 0.
    const QString line = text_.Line(pos.line);
    int i = pos.column;
    while (i > 0 && line[i - 1].isSpace())
        --i;
    if (i > 0 && IsWordChar(line[i - 1])) {
        while (i > 0 && IsWordChar(line[i - 1]))
            --i;
    } else if (i > 0) {
        --i;
    }
    return {pos.line, i};
}

TextPos ListingView::WordEnd(TextPos pos) const
{
    // Steps right over a run of word characters, or else over one character, then over the spaces
    // after it. In "ab cd" from column 0, "ab" ends at 2 and the space at 3.
    const QString line = text_.Line(pos.line);
    int i = pos.column;
    const int size = static_cast<int>(line.size());
    if (i < size && IsWordChar(line[i])) {
        while (i < size && IsWordChar(line[i]))
            ++i;
    } else if (i < size) {
        ++i;
    }
    while (i < size && line[i].isSpace())
        ++i;
    return {pos.line, i};
}

TextPos ListingView::MoveVertically(TextPos from, int rows)
{
    TextPos pos = from;
    // Moves by wrapped rows, not by lines, crossing into the line above or below when a line's
    // rows run out.
    QTextLayout* layout = Layout(pos.line);
    QTextLine row = layout->lineForTextPosition(pos.column);
    int index = row.isValid() ? row.lineNumber() : 0;
    if (!wantedX_)
        wantedX_ = row.isValid() ? row.cursorToX(pos.column) : 0.0;
    const int step = rows < 0 ? -1 : 1;
    for (int left = std::abs(rows); left > 0; --left) {
        if (index + step >= 0 && index + step < layout->lineCount()) {
            index += step;
        } else if (step < 0 && pos.line > 0) {
            --pos.line;
            layout = Layout(pos.line);
            index = layout->lineCount() - 1;
        } else if (step > 0 && pos.line + 1 < LineCount()) {
            ++pos.line;
            layout = Layout(pos.line);
            index = 0;
        } else {
            // Past the first or last row: to the start or end of the text.
            return step < 0 ? TextPos{0, 0} : text_.End();
        }
    }
    // The column comes from the kept x on the row reached.
    pos.column = layout->lineAt(std::max(0, index)).xToCursor(*wantedX_);
    return text_.Clamp(pos);
}

bool ListingView::MoveKey(QKeyEvent* event)
{
    struct Move {
        QKeySequence::StandardKey move, select;
    };
    static const Move kMoves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine},
        {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock},
        {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument},
    };
    for (const Move& m : kMoves) {
        // The selecting variant is tested first; either match then runs the move's case below.
        const bool select = event->matches(m.select);
        if (!select && !event->matches(m.move))
            continue;
        const QKeySequence::StandardKey key = m.move;
        TextPos pos = caret_;
        const QString line = text_.Line(pos.line);
        bool keepX = false;
        switch (key) {
        case QKeySequence::MoveToNextChar:
            // Without Shift, Right on a selection collapses it to its later end instead of
            // stepping.
            if (!select && HasSelection())
                pos = std::max(anchor_, caret_);
            else if (pos.column < line.size())
                pos.column += line[pos.column].isHighSurrogate() && pos.column + 1 < line.size() ? 2 : 1;
            else if (pos.line + 1 < LineCount())
                pos = {pos.line + 1, 0};
            break;
        case QKeySequence::MoveToPreviousChar:
            if (!select && HasSelection())
                pos = std::min(anchor_, caret_);
            else if (pos.column > 0)
                pos.column -= line[pos.column - 1].isLowSurrogate() && pos.column > 1 ? 2 : 1;
            else if (pos.line > 0)
                pos = {pos.line - 1, static_cast<int>(text_.Line(pos.line - 1).size())};
            break;
        case QKeySequence::MoveToNextWord:
            pos = pos.column < line.size() ? WordEnd(pos)
                                           : (pos.line + 1 < LineCount() ? TextPos{pos.line + 1, 0} : pos);
            break;
        case QKeySequence::MoveToPreviousWord:
            pos = pos.column > 0 ? WordStart(pos)
                                 : (pos.line > 0 ? TextPos{pos.line - 1, static_cast<int>(text_.Line(pos.line - 1).size())}
                                                 : pos);
            break;
        case QKeySequence::MoveToNextLine:
        case QKeySequence::MoveToPreviousLine:
        case QKeySequence::MoveToNextPage:
        case QKeySequence::MoveToPreviousPage: {
            const bool page = key == QKeySequence::MoveToNextPage || key == QKeySequence::MoveToPreviousPage;
            const bool down = key == QKeySequence::MoveToNextLine || key == QKeySequence::MoveToNextPage;
            const int rows = page ? std::max(1, verticalScrollBar()->pageStep()) : 1;
            pos = MoveVertically(pos, down ? rows : -rows);
            if (page)
                ScrollToLine(FirstVisibleLine() + (down ? 1 : -1) * (pos.line - caret_.line));
            keepX = true;
            break;
        }
        case QKeySequence::MoveToStartOfLine:
        case QKeySequence::MoveToStartOfBlock: {
            const QTextLine row = Layout(pos.line)->lineForTextPosition(pos.column);
            // Home goes to the start of the wrapped row; the start of the block is the start of
            // the whole line.
            pos.column = key == QKeySequence::MoveToStartOfLine && row.isValid() ? row.textStart() : 0;
            break;
        }
        case QKeySequence::MoveToEndOfLine:
        case QKeySequence::MoveToEndOfBlock: {
            const QTextLine row = Layout(pos.line)->lineForTextPosition(pos.column);
            if (key == QKeySequence::MoveToEndOfLine && row.isValid() && row.lineNumber() + 1 < Layout(pos.line)->lineCount())
                pos.column = row.textStart() + row.textLength() - 1;
            else
                pos.column = static_cast<int>(line.size());
            break;
        }
        case QKeySequence::MoveToStartOfDocument:
            pos = {0, 0};
            break;
        case QKeySequence::MoveToEndOfDocument:
            pos = text_.End();
            break;
        default:
            break;
        }
        // Without Shift the anchor follows the caret, which leaves no selection.
        caret_ = text_.Clamp(pos);
        if (!select)
            anchor_ = caret_;
        SelectionChanged(keepX);
        return true;
    }
    return false;
}

void ListingView::keyPressEvent(QKeyEvent* event)
{
    // Standard shortcuts are matched before movement keys and typing.
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::Cut) {
        cut();
    } else if (event == QKeySequence::Paste) {
        paste();
    } else if (event == QKeySequence::Undo) {
        undo();
    } else if (event == QKeySequence::Redo) {
        redo();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (MoveKey(event)) {
    } else if (event->key() == Qt::Key_Backspace || event == QKeySequence::Delete ||
               event == QKeySequence::DeleteStartOfWord || event == QKeySequence::DeleteEndOfWord) {
        // With no selection, the anchor is set to the character or word before or after the caret,
        // so the empty insertion below deletes it; at a line's edge it is the line break, which
        // joins the lines. With a selection, the selection is what goes.
        if (!HasSelection()) {
            const bool back = event->key() == Qt::Key_Backspace || event == QKeySequence::DeleteStartOfWord;
            const bool word = event == QKeySequence::DeleteStartOfWord || event == QKeySequence::DeleteEndOfWord;
            const QString line = text_.Line(caret_.line);
            TextPos other = caret_;
            if (back) {
                if (word && caret_.column > 0)
                    other = WordStart(caret_);
                else if (caret_.column > 0)
                    other.column -= line[caret_.column - 1].isLowSurrogate() && caret_.column > 1 ? 2 : 1;
                else if (caret_.line > 0)
                    other = {caret_.line - 1, static_cast<int>(text_.Line(caret_.line - 1).size())};
            } else {
                if (word && caret_.column < line.size())
                    other = WordEnd(caret_);
                else if (caret_.column < line.size())
                    other.column += line[caret_.column].isHighSurrogate() && caret_.column + 1 < line.size() ? 2 : 1;
                else if (caret_.line + 1 < LineCount())
                    other = {caret_.line + 1, 0};
            }
            anchor_ = other;
        }
        // Deletions count as typing, so a run of Backspaces undoes as one step.
        Insert(QString(), Edit::Typing);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Insert(QStringLiteral("\n"), Edit::Typing);
    } else if (const QString text = event->text();
               !text.isEmpty() && (text.front().isPrint() || text.front() == u'\t') &&
               !(event->modifiers() & Qt::ControlModifier)) {
        Insert(text, Edit::Typing);
    } else {
        // Ignored keys go on to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
}

void ListingView::mousePressEvent(QMouseEvent* event)
{
    // The pre-edit is committed before the caret moves, so it lands where it was being composed.
    if (!preedit_.isEmpty())
        QGuiApplication::inputMethod()->commit();
    const TextPos pos = PositionAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        caret_ = pos;
        // Shift-click extends the selection from the anchor already set.
        if (!(event->modifiers() & Qt::ShiftModifier))
            anchor_ = pos;
        selecting_ = true;
        SelectionChanged();
    } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        anchor_ = caret_ = pos;
        if (!text.isEmpty())
            Insert(PlainLines(text), Edit::Other);
    }
}

void ListingView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    QPoint point = event->position().toPoint();
    // Dragging past the top or bottom scrolls a line at a time.
    if (point.y() < 0)
        ScrollToLine(FirstVisibleLine() - 1);
    else if (point.y() >= viewport()->height())
        ScrollToLine(FirstVisibleLine() + 1);
    // Clamping the point inside the viewport keeps PositionAt on a visible line.
    point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
    caret_ = PositionAt(point);
    SelectionChanged();
}

void ListingView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    selecting_ = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A finished drag selection is also put on the selection clipboard where the platform has one.
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void ListingView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const TextPos pos = PositionAt(event->position().toPoint());
    const QString line = text_.Line(pos.line);
    TextPos start = pos, end = pos;
    // A double click selects the run of word characters around the click, or else the one
    // character under it.
    if (pos.column < line.size() && IsWordChar(line[pos.column])) {
        while (start.column > 0 && IsWordChar(line[start.column - 1]))
            --start.column;
        while (end.column < line.size() && IsWordChar(line[end.column]))
            ++end.column;
    } else if (pos.column < line.size()) {
        ++end.column;
    }
    anchor_ = start;
    caret_ = end;
    SelectionChanged();
}

void ListingView::inputMethodEvent(QInputMethodEvent* event)
{
    // A pre-edit replaces the selection, as a typed character would.
    if (HasSelection() && (!event->preeditString().isEmpty() || !event->commitString().isEmpty()))
        Insert(QString(), Edit::Typing);
    // The replacement range is counted from the caret's column and clamped to its line; it becomes
    // the selection, which the commit string then replaces.
    if (event->replacementLength() > 0) {
        const int size = static_cast<int>(text_.Line(caret_.line).size());
        const int start = std::clamp(caret_.column + event->replacementStart(), 0, size);
        anchor_ = {caret_.line, start};
        caret_ = {caret_.line, std::clamp(start + event->replacementLength(), 0, size)};
    }
    // An empty commit string still goes through Insert when a range is to be replaced, which
    // deletes the range.
    if (!event->commitString().isEmpty() || event->replacementLength() > 0)
        Insert(PlainLines(event->commitString()), Edit::Typing);
    preedit_ = event->preeditString();
    // The pre-edit's cursor is at its end unless a Cursor attribute puts it elsewhere.
    preeditCursor_ = static_cast<int>(preedit_.size());
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor)
            preeditCursor_ = std::clamp(attribute.start, 0, static_cast<int>(preedit_.size()));
    }
    // Only the caret's line is laid out again, with the new pre-edit; the range is counted again
    // because the pre-edit can add rows.
    layouts_.remove(caret_.line);
    UpdateScrollBars();
    viewport()->update();
    event->accept();
}

QVariant ListingView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return CaretRect().translated(viewport()->pos());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        // The input method is given the caret's line alone as its context, with columns within it.
        return caret_.column;
    case Qt::ImAnchorPosition:
        // An anchor on another line is reported at the caret, so the input method sees no
        // selection spanning lines.
        return anchor_.line == caret_.line ? anchor_.column : caret_.column;
    case Qt::ImSurroundingText:
        return text_.Line(caret_.line);
    case Qt::ImCurrentSelection:
        return anchor_.line == caret_.line ? SelectedText() : QString();
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImReadOnly:
        return false;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

QMenu* ListingView::MakeContextMenu()
{
    // Qt's own texts for these commands, in the language its translation gives them.
    const auto text = [](const char* source) { return QCoreApplication::translate("QWidgetTextControl", source); };
    auto* menu = new QMenu(this);
    // The menu is the view's child and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* action = menu->addAction(text("&Undo"), this, &ListingView::undo);
    action->setEnabled(isUndoAvailable());
    action->setShortcut(QKeySequence::Undo);
    action = menu->addAction(text("&Redo"), this, &ListingView::redo);
    action->setEnabled(isRedoAvailable());
    action->setShortcut(QKeySequence::Redo);
    menu->addSeparator();
    action = menu->addAction(text("Cu&t"), this, &ListingView::cut);
    action->setEnabled(HasSelection());
    action->setShortcut(QKeySequence::Cut);
    action = menu->addAction(text("&Copy"), this, &ListingView::copy);
    action->setEnabled(HasSelection());
    action->setShortcut(QKeySequence::Copy);
    action = menu->addAction(text("&Paste"), this, &ListingView::paste);
    action->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    action->setShortcut(QKeySequence::Paste);
    // Delete removes the selection as its own undo step, never joined to typing.
    action = menu->addAction(text("Delete"), this, [this] { Insert(QString(), Edit::Other); });
    action->setEnabled(HasSelection());
    menu->addSeparator();
    action = menu->addAction(text("Select All"), this, &ListingView::selectAll);
    action->setShortcut(QKeySequence::SelectAll);
    return menu;
}

void ListingView::contextMenuEvent(QContextMenuEvent* event) { MakeContextMenu()->popup(event->globalPos()); }

void ListingView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ListingView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ListingView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    // The dropped text goes in at the drop point, replacing nothing, as its own undo step.
    anchor_ = caret_ = PositionAt(event->position().toPoint());
    Insert(PlainLines(event->mimeData()->text()), Edit::Other);
    event->acceptProposedAction();
}

}  // namespace zelm::ui
