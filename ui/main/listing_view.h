// The main window's text view: the listings and what the user types, laid out only where shown.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "ui/main/listing_text.h"

class QTextLayout;
class QMenu;

namespace zelm::ui {

// A plain text the user can type into, select, cut, copy, paste and undo, over a ListingText.
// Only the lines on screen are laid out, so a view holding millions of lines costs what its
// bytes cost; it scrolls by lines, and wraps a line wider than the view.
class ListingView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Space around the text, as a plain text edit's document has.
    static constexpr int kMargin = 4;

    explicit ListingView(QWidget* parent = nullptr);
    ~ListingView() override;

    const ListingText& Text() const { return text_; }
    qint64 LineCount() const { return text_.LineCount(); }
    QString LineText(qint64 line) const { return text_.Line(line); }
    QString toPlainText() const { return text_.PlainText(); }
    // Replaces the whole text; nothing to undo.
    void setPlainText(const QString& text);
    // Adds text as new lines after the last one (in place of it when the view is empty).
    void appendPlainText(const QString& text);
    // Appends a listing after whatever the view holds, as appendPlainText does; the caret and
    // the selection stay. Returns the line the listing starts on.
    qint64 AppendListing(std::shared_ptr<const LineSource> listing);

    TextPos Caret() const { return caret_; }
    TextPos Anchor() const { return anchor_; }
    bool HasSelection() const { return caret_ != anchor_; }
    QString SelectedText() const;
    // Puts the anchor and the caret (the selection between them), moved into the text.
    void SetSelection(TextPos anchor, TextPos caret);
    void SetCaret(TextPos caret) { SetSelection(caret, caret); }
    // What the view is typing into: the input method's text not yet committed.
    QString Preedit() const { return preedit_; }

    // The line at the top of the view; the vertical scroll bar counts lines.
    qint64 FirstVisibleLine() const;
    void ScrollToLine(qint64 line);
    // The rows line takes at the view's width (more than one when it wraps).
    int RowsOfLine(qint64 line);
    // The line and column under a point of the viewport.
    TextPos PositionAt(QPoint point);
    // The rectangle of the caret, in viewport coordinates (empty when off screen).
    QRect CaretRect() const;
    // The width a line has to be laid out in.
    int LineWidth() const;

    // What the input method asks of the view: where the caret is, the text around it.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    bool isUndoAvailable() const { return !undo_.empty(); }
    bool isRedoAvailable() const { return !redo_.empty(); }

public slots:
    void copy();
    void cut();
    void paste();
    void undo();
    void redo();
    void selectAll();

signals:
    // The caret moved, or the text under it changed.
    void cursorPositionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;

private:
    // One change to the text and what undoes it: lines [first, first + count) go back to pieces.
    struct Step {
        qint64 first = 0;
        qint64 count = 0;
        LinePieces pieces;
        TextPos anchor, caret;  // the selection to come back to
        bool typing = false;
    };
    enum class Edit { Typing, Other };

    // Replaces the selection with text, as one step to undo (typing merges with typing before it).
    void Insert(const QString& text, Edit kind);
    void Apply(std::vector<Step>& from, std::vector<Step>& to);
    void TextChanged();
    void SelectionChanged(bool keepX = false);
    void EnsureCaretVisible();
    void UpdateScrollBars();
    void RestartBlink();

    // The layout of a line at the view's width, kept while it may be shown.
    QTextLayout* Layout(qint64 line) const;
    void DropLayouts();
    int LineHeight() const;
    // Where the first line shown starts in the viewport.
    int TopOffset() const;
    // The top of line in viewport coordinates, when it is on screen.
    std::optional<int> LineTop(qint64 line) const;
    TextPos MoveVertically(TextPos from, int rows);
    TextPos WordStart(TextPos pos) const;
    TextPos WordEnd(TextPos pos) const;
    bool MoveKey(QKeyEvent* event);
    QMenu* MakeContextMenu();

    ListingText text_;
    TextPos caret_, anchor_;
    std::optional<qreal> wantedX_;  // where up and down keys aim, kept across short lines
    QString preedit_;
    int preeditCursor_ = 0;
    std::vector<Step> undo_, redo_;
    bool typingOpen_ = false;  // whether the next typed text joins the last step to undo
    mutable QHash<qint64, std::shared_ptr<QTextLayout>> layouts_;
    QBasicTimer blink_;
    bool caretShown_ = true;
    bool selecting_ = false;
};

}  // namespace zelm::ui
