// The text of the main window's view: the listings as the bytes they were formatted into, and
// what the user typed, as one list of pieces of lines.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "track/track.h"

namespace zelm::ui {

// Where the text of some lines comes from: a track as read, listed (code page 932) a line at a
// time when asked, or a text typed or pasted (UTF-16). Never changed once made, so pieces and undo
// steps share it.
class LineSource {
public:
    // A track's listing: its header entries, then one entry per point the header counts, the last
    // line feed dropped. The point entries are never held as text: each is formatted from its
    // record when its line is asked for, the same bytes ListTrack gives it. The track must be
    // listed; it is shared, not copied, so the map can hold the same records. `track` is the
    // index its track has among the tracks the window listed (on the map).
    static std::shared_ptr<LineSource> FromTrack(std::shared_ptr<const track::Track> listed, int track = -1);
    // A text's lines, split at each line feed.
    static std::shared_ptr<const LineSource> FromText(QString text);

    // Number of lines: one more than the line feeds.
    std::uint32_t LineCount() const { return lines_; }
    // Line i, decoded, without its line feed.
    QString Line(std::uint32_t i) const;
    // Bytes the source holds itself (a listing's header bytes, a text, the line index) beyond the
    // object; a listing's track is shared and not counted.
    std::size_t HeldBytes() const;

    // For a listing: the track's index, or -1 for typed text or a track not yet numbered.
    int Track() const { return track_; }
    // Numbers a listing's track; only before the source is shared.
    void SetTrack(int track) { track_ = track; }
    bool IsListing() const { return listed_ != nullptr; }
    // For a listing: the point (1-based) whose entry is line i, or 0 on a header line.
    std::uint32_t PointOfLine(std::uint32_t i) const
    {
        return listed_ && i >= firstPointLine_ && i - firstPointLine_ < points_ ? i - firstPointLine_ + 1 : 0;
    }
    // The line point n's entry is on (n from 1).
    std::uint32_t LineOfPoint(std::uint32_t n) const { return firstPointLine_ + n - 1; }

    LineSource() = default;

private:
    std::string header_;  // a listing's header entries in code page 932, each with its line feed
    QString text_;        // a typed text
    // Where each line starts in text_, or each header line in header_ (with one more entry there:
    // where the points' lines would start).
    std::vector<std::uint32_t> starts_;
    std::uint32_t lines_ = 0;
    std::shared_ptr<const track::Track> listed_;  // a listing's track
    int track_ = -1;
    std::uint32_t firstPointLine_ = 0;
    std::uint32_t points_ = 0;
};

// A run of consecutive lines of one source.
struct LinePiece {
    std::shared_ptr<const LineSource> source;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};
using LinePieces = std::vector<LinePiece>;

// A place in the text: a line and a column counted in UTF-16 code units of its decoded text.
struct TextPos {
    qint64 line = 0;
    int column = 0;
    friend bool operator==(const TextPos&, const TextPos&) = default;
    friend auto operator<=>(const TextPos&, const TextPos&) = default;
};

// What a line of the text shows of a listing.
struct LineOrigin {
    int track = -1;            // the track's index among the listed ones, or -1 for text of the user
    std::uint32_t point = 0;   // the point (from 1) whose entry the line is, or 0
};

// The whole text as a list of pieces of lines; there is always at least one line. Lines are
// made or decoded only when asked for; a listing's lines are never held as text.
class ListingText {
public:
    ListingText();

    qint64 LineCount() const { return ends_.empty() ? 0 : ends_.back(); }
    QString Line(qint64 line) const;
    // Whether the text is empty: one line with nothing on it.
    bool IsEmpty() const;
    // The piece line is in, and the line's number within the piece's source.
    const LinePiece& PieceOf(qint64 line, std::uint32_t* sourceLine) const;
    LineOrigin Origin(qint64 line) const;
    std::size_t PieceCount() const { return pieces_.size(); }

    // The text from a to b (a before b), line feeds between lines.
    QString Text(TextPos a, TextPos b) const;
    QString PlainText() const { return Text({0, 0}, End()); }
    TextPos End() const;
    // A position moved into the text: a line that exists, a column within it.
    TextPos Clamp(TextPos pos) const;

    // Replaces lines [first, first + count) with pieces; returns the pieces it took out.
    LinePieces ReplaceLines(qint64 first, qint64 count, LinePieces with);
    // Replaces the text from a to b (a before b) with text; returns where the new text ends.
    // When `removed` is given, it receives the pieces of the lines replaced, and `*inserted`
    // (if given) the number of lines put in their place, starting at line a.line.
    TextPos Replace(TextPos a, TextPos b, const QString& text, LinePieces* removed = nullptr,
                    qint64* inserted = nullptr);
    // Appends a source's lines after the last line, or in place of the only line when the text is
    // empty. Returns the first line they took.
    qint64 Append(std::shared_ptr<const LineSource> source);
    // Replaces everything with text.
    void SetText(const QString& text);

    static qint64 LinesOf(const LinePieces& pieces);

private:
    // Splits the piece holding line so that a piece starts there; returns that piece's index.
    std::size_t SplitAt(qint64 line);
    void Reindex();

    LinePieces pieces_;
    std::vector<qint64> ends_;  // ends_[i]: lines in pieces 0..i
};

}  // namespace zelm::ui
