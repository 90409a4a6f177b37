#include "cli/fd_sink.h"

#include <cstdint>
#include <cstring>

#include "text/printable.h"

namespace zelm::cli {
namespace {

// Whether every byte is ASCII, the same in both encodings. A piece of a listing is almost always
// only that, and this loop is simple enough for the compiler to vectorise.
bool IsAscii(std::string_view text)
{
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        any |= word;
    }
    for (; i < text.size(); ++i)
        any |= static_cast<unsigned char>(text[i]);
    return (any & 0x8080808080808080u) == 0;
}

}  // namespace

FdSink::FdSink(int fd, Encoding written, Encoding shown, bool terminal, track::Cp932Converter& converter)
    : writer_(fd), written_(written), shown_(shown), terminal_(terminal), converter_(converter)
{
}

// Nothing is flushed here: the conversion flushes and reports a failure itself, and a destructor
// that converts text could throw while an exception (out of memory) is already on its way.
FdSink::~FdSink() = default;

bool FdSink::Drain(std::string_view piece)
{
    // A file's own bytes: neither converted nor escaped (standard output is no terminal then).
    if (written_ == Encoding::Binary)
        return writer_.Write(piece);
    if (written_ != shown_ && !IsAscii(piece)) {
        // Only up to the line after the last non-ASCII byte is converted (a line feed is never
        // part of a double-byte character); the rest, for a listing all but its header, is
        // written as it is rather than copied.
        std::size_t cut = piece.size();
        while (cut > 0 && static_cast<unsigned char>(piece[cut - 1]) < 0x80)
            --cut;
        const std::size_t lf = piece.find('\n', cut);
        cut = lf == std::string_view::npos ? piece.size() : lf + 1;
        converted_.clear();
        if (shown_ == Encoding::Utf8)
            converter_.AppendUtf8(converted_, piece.substr(0, cut));
        else
            converter_.AppendCp932(converted_, piece.substr(0, cut));
        return Show(converted_) && Show(piece.substr(cut));
    }
    return Show(piece);
}

bool FdSink::Show(std::string_view bytes)
{
    if (terminal_) {
        const bool utf8 = shown_ == Encoding::Utf8;
        if (utf8 ? text::NeedsTerminalEscapes(bytes) : text::NeedsTerminalEscapesCp932(bytes)) {
            escaped_.clear();
            if (utf8)
                text::AppendTerminalSafe(escaped_, bytes);
            else
                text::AppendTerminalSafeCp932(escaped_, bytes);
            bytes = escaped_;
        }
    }
    return writer_.Write(bytes);
}

}  // namespace zelm::cli
