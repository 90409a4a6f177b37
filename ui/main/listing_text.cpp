/*
 * Builds the view's text from two kinds of line source and joins them into one sequence that can
 * be edited. A track's source keeps its header entries as code page 932 bytes with a start offset
 * per line, and it formats each point's entry from its record only when that line is asked for. A
 * typed text's source indexes the text at its line feeds. ListingText keeps a list of pieces, each
 * a run of one source's lines, and ends_, the running line totals that PieceOf binary-searches.
 * Reindex must rebuild ends_ after every change to pieces_. Edits split pieces at their edges and
 * swap whole runs of pieces, so the lines between are moved without being decoded.
 */
#include "ui/main/listing_text.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>

#include "track/cp932.h"
#include "track/header_entries.h"
#include "track/point_entry.h"

namespace zelm::ui {

std::shared_ptr<LineSource> LineSource::FromTrack(std::shared_ptr<const track::Track> listed, int track)
{
    assert(listed && listed->Listed());
    auto source = std::make_shared<LineSource>();
    source->track_ = track;
    // The header entries as ListTrack forms them, each ended by the line feed the listing gives it.
    const track::TrackHeader& header = listed->header;
    // One buffer is reused for every entry; only the size FormatHeaderEntry returns is appended,
    // so the buffer needs no terminator.
    char entry[track::kMaxHeaderEntrySize];
    for (int i = 0; i < track::kHeaderEntryCount; ++i) {
        source->header_.append(entry, track::FormatHeaderEntry(entry, header, i));
        source->header_ += '\n';
    }
    source->header_.shrink_to_fit();
    // starts_ gets 0, then the offset after each line feed, so N entries give N + 1 starts. The
    // last start equals header_.size(), which Line uses as the end of the last header line.
    source->starts_.push_back(0);
    for (std::size_t i = 0; i < source->header_.size(); ++i) {
        if (source->header_[i] == '\n')
            source->starts_.push_back(static_cast<std::uint32_t>(i + 1));
    }
    source->starts_.shrink_to_fit();
    // The header's line feeds make the lines above the points. The view ends each entry with a
    // line break of its own, so the last line feed ends nothing: without points, the line after
    // the closing rule's own line feed is the last line.
    source->firstPointLine_ = static_cast<std::uint32_t>(source->starts_.size() - 1);
    source->points_ = header.pointCount;
    // PointOfLine and LineOfPoint both offset by firstPointLine_, so these counts fix how lines
    // and points map onto each other.
    source->lines_ = source->firstPointLine_ + source->points_;
    source->listed_ = std::move(listed);
    return source;
}

std::shared_ptr<const LineSource> LineSource::FromText(QString text)
{
    auto source = std::make_shared<LineSource>();
    source->starts_.push_back(0);
    // The search restarts after each line feed found, so each one is counted once. "a\nb" gives
    // starts {0, 2}, which is two lines. A text ending in a line feed gets an empty last line, and
    // an empty text is one empty line.
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1))
        source->starts_.push_back(static_cast<std::uint32_t>(i + 1));
    source->text_ = std::move(text);
    source->lines_ = static_cast<std::uint32_t>(source->starts_.size());
    return source;
}

QString LineSource::Line(std::uint32_t i) const
{
    if (!listed_) {
        const std::uint32_t begin = starts_[i];
        // A line ends one code unit before the next start, which drops its line feed; the last
        // line runs to the end of the text.
        const qsizetype end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : text_.size();
        return text_.mid(begin, end - begin);
    }
    if (i >= firstPointLine_) {
        // A point entry is ASCII: no converter needed.
        const std::uint32_t n = i - firstPointLine_ + 1;
        char entry[track::kMaxPointEntrySize];
        const std::size_t size = track::FormatPointEntry(entry, n, listed_->Record(n - 1));
        return QString::fromLatin1(entry, static_cast<qsizetype>(size));
    }
    // Header line i ends one byte before starts_[i + 1], which drops its line feed; the extra
    // start past the last header line means i + 1 always exists here.
    const std::string_view bytes =
        std::string_view(header_).substr(starts_[i], starts_[i + 1] - 1 - starts_[i]);
    // Pure ASCII bytes decode the same way as Latin-1, so the code page 932 conversion and the
    // temporary UTF-8 string are skipped.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    std::string utf8;
    track::AppendCp932AsUtf8(utf8, bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::size_t LineSource::HeldBytes() const
{
    // text_.capacity() counts UTF-16 code units of two bytes each.
    return header_.capacity() + static_cast<std::size_t>(text_.capacity()) * 2 + starts_.capacity() * sizeof(std::uint32_t);
}

// Starting from one empty line keeps LineCount at least 1 and ends_ never empty.
ListingText::ListingText() { SetText(QString()); }

void ListingText::SetText(const QString& text)
{
    pieces_.clear();
    auto source = LineSource::FromText(text);
    pieces_.push_back({source, 0, source->LineCount()});
    Reindex();
}

void ListingText::Reindex()
{
    // Pieces of 3, 5 and 2 lines give ends_ = {3, 8, 10}.
    ends_.resize(pieces_.size());
    qint64 lines = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i)
        ends_[i] = lines += pieces_[i].count;
}

qint64 ListingText::LinesOf(const LinePieces& pieces)
{
    qint64 lines = 0;
    for (const LinePiece& piece : pieces)
        lines += piece.count;
    return lines;
}

const LinePiece& ListingText::PieceOf(qint64 line, std::uint32_t* sourceLine) const
{
    const auto at = std::upper_bound(ends_.begin(), ends_.end(), line);
    assert(at != ends_.end());
    const auto index = static_cast<std::size_t>(at - ends_.begin());
    const LinePiece& piece = pieces_[index];
    *sourceLine = piece.first + static_cast<std::uint32_t>(line - (*at - piece.count));
    return piece;
}

QString ListingText::Line(qint64 line) const
{
    std::uint32_t at = 0;
    const LinePiece& piece = PieceOf(line, &at);
    return piece.source->Line(at);
}

bool ListingText::IsEmpty() const { return LineCount() == 1 && Line(0).isEmpty(); }

LineOrigin ListingText::Origin(qint64 line) const
{
    std::uint32_t at = 0;
    const LinePiece& piece = PieceOf(line, &at);
    // Typed text has no listing, so it gives track -1 and point 0.
    return {piece.source->Track(), piece.source->PointOfLine(at)};
}

TextPos ListingText::End() const
{
    const qint64 last = LineCount() - 1;
    return {last, static_cast<int>(Line(last).size())};
}

TextPos ListingText::Clamp(TextPos pos) const
{
    pos.line = std::clamp<qint64>(pos.line, 0, LineCount() - 1);
    // The column is clamped against the length of the line after the line itself is clamped.
    pos.column = std::clamp<int>(pos.column, 0, static_cast<int>(Line(pos.line).size()));
    return pos;
}

QString ListingText::Text(TextPos a, TextPos b) const
{
    if (a.line == b.line)
        return Line(a.line).mid(a.column, b.column - a.column);
    // The rest of a's line, every line between, then b's line up to b.column, joined by line
    // feeds, with no line feed after the last part.
    QString text = Line(a.line).mid(a.column);
    text += u'\n';
    for (qint64 line = a.line + 1; line < b.line; ++line) {
        text += Line(line);
        text += u'\n';
    }
    text += Line(b.line).left(b.column);
    return text;
}

std::size_t ListingText::SplitAt(qint64 line)
{
    // A line at or past the end splits nothing; the index past the last piece lets ReplaceLines
    // append there.
    if (line >= LineCount())
        return pieces_.size();
    const auto at = std::upper_bound(ends_.begin(), ends_.end(), line);
    const auto index = static_cast<std::size_t>(at - ends_.begin());
    LinePiece& piece = pieces_[index];
    const auto into = static_cast<std::uint32_t>(line - (*at - piece.count));
    if (into == 0)
        return index;
    // A piece {first 10, count 5} split two lines in becomes {10, 2} followed by {12, 3}.
    LinePiece tail{piece.source, piece.first + into, piece.count - into};
    piece.count = into;
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(tail));
    Reindex();
    return index + 1;
}

LinePieces ListingText::ReplaceLines(qint64 first, qint64 count, LinePieces with)
{
    const std::size_t from = SplitAt(first);
    // The second split is at or after the first, so any piece it inserts lands after `from`, and
    // `from` stays valid.
    const std::size_t to = SplitAt(first + count);
    LinePieces removed(std::make_move_iterator(pieces_.begin() + static_cast<std::ptrdiff_t>(from)),
                       std::make_move_iterator(pieces_.begin() + static_cast<std::ptrdiff_t>(to)));
    pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(from), pieces_.begin() + static_cast<std::ptrdiff_t>(to));
    // Empty pieces are dropped so every piece holds at least one line.
    std::erase_if(with, [](const LinePiece& piece) { return piece.count == 0; });
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(from), std::make_move_iterator(with.begin()),
                   std::make_move_iterator(with.end()));
    Reindex();
    // The pieces taken out keep their sources alive through their shared pointers; undo steps
    // store them to put them back.
    return removed;
}

TextPos ListingText::Replace(TextPos a, TextPos b, const QString& text, LinePieces* removed, qint64* inserted)
{
    // Only the first and last lines touched are decoded; the lines between go as pieces.
    const QString head = Line(a.line).left(a.column);
    const QString tail = Line(b.line).mid(b.column);
    // Only a's and b's lines are rebuilt. "abcdef" with a at column 2 and b at column 4 on the
    // same line, replaced by "X\nY", becomes the two lines "abX" and "Yef". The end is then one
    // line down at column 3 - 2 = 1, just after Y.
    auto source = LineSource::FromText(head + text + tail);
    const std::uint32_t lines = source->LineCount();
    TextPos end{a.line + lines - 1, static_cast<int>(source->Line(lines - 1).size() - tail.size())};
    // All the lines from a.line through b.line, inclusive, give way to the new source's lines.
    LinePieces out = ReplaceLines(a.line, b.line - a.line + 1, {{std::move(source), 0, lines}});
    if (removed)
        *removed = std::move(out);
    if (inserted)
        *inserted = lines;
    return end;
}

qint64 ListingText::Append(std::shared_ptr<const LineSource> source)
{
    const std::uint32_t lines = source->LineCount();
    if (IsEmpty()) {
        pieces_.clear();
        pieces_.push_back({std::move(source), 0, lines});
        Reindex();
        return 0;
    }
    const qint64 first = LineCount();
    pieces_.push_back({std::move(source), 0, lines});
    Reindex();
    return first;
}

}  // namespace zelm::ui
