/*
 * Keeps a text record of kept originals, one line per entry, read into memory once and then only
 * appended to. OriginalOf, IsKeptOriginal and Record each take the mutex and load the file on
 * first use through ParseLine. Record adds the entry to the in-memory list and then appends the
 * same entry to the file. Paths go out through EscapeRecordField and come back through
 * UnescapeRecordField, so a tab or line feed in a path cannot split a line or a field.
 */
#include "track/kept_originals.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "track/track_file.h"

namespace zelm::track {
namespace {

// The four values a record line stores; the change time is not on the line, so it cannot be
// compared.
bool SameWritten(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtimeNs == b.mtimeNs;
}

template <typename T>
bool Number(std::string_view text, T& out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// A line that does not parse gives nothing, and LoadLocked skips it. Only empty saved or original
// paths, bad escapes and malformed numbers are rejected. A missing first tab leaves tab2 at npos
// as well.
std::optional<KeptOriginal> ParseLine(std::string_view line)
{
    // "DEVICE INODE SIZE MTIME_NS<TAB>SAVED<TAB>ORIGINAL"
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos)
        return std::nullopt;
    KeptOriginal kept;
    std::string_view numbers = line.substr(0, tab1);
    std::string_view fields[4];
    // Exactly four space-separated numbers: "1 2 3 4" fills all four fields. "1 2 3 4 5" leaves
    // "5" over and is rejected. "1 2 3" leaves fields[3] empty, which Number rejects.
    for (int i = 0; i < 4; ++i) {
        const std::size_t space = numbers.find(' ');
        fields[i] = numbers.substr(0, space);
        numbers = space == std::string_view::npos ? std::string_view() : numbers.substr(space + 1);
    }
    if (!numbers.empty() || !Number(fields[0], kept.written.device) || !Number(fields[1], kept.written.inode) ||
        !Number(fields[2], kept.written.size) || !Number(fields[3], kept.written.mtimeNs))
        return std::nullopt;
    std::optional<std::string> saved = UnescapeRecordField(line.substr(tab1 + 1, tab2 - tab1 - 1));
    std::optional<std::string> original = UnescapeRecordField(line.substr(tab2 + 1));
    if (!saved || !original || saved->empty() || original->empty())
        return std::nullopt;
    kept.saved = std::move(*saved);
    kept.original = std::move(*original);
    return kept;
}

// The folder a file is in, made with its parents as needed.
bool MakeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

}  // namespace

// The backslash is escaped too, so a name that already holds a backslash and a "t" reads back as
// those two bytes, not as a tab.
std::string EscapeRecordField(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// A lone trailing backslash or an unknown escape gives nothing.
std::optional<std::string> UnescapeRecordField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

KeptOriginals::KeptOriginals(std::string path) : path_(std::move(path)) {}

// The caller holds mutex_. loaded_ is set first, so a missing or unreadable file is tried only
// once. Lines that other processes append later are not read in.
void KeptOriginals::LoadLocked() const
{
    if (loaded_)
        return;
    loaded_ = true;
    if (path_.empty())
        return;
    std::ifstream in(path_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (std::optional<KeptOriginal> kept = ParseLine(line))
            kept_.push_back(std::move(*kept));
    }
}

// Relative values are ignored. With neither variable set, the path is empty and nothing is
// recorded.
std::string KeptOriginals::DefaultPath()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/zelm/kept-originals";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/zelm/kept-originals";
    return {};
}

std::optional<std::string> KeptOriginals::OriginalOf(const FileIdentity& current) const
{
    const std::lock_guard lock(mutex_);
    LoadLocked();
    // Newest first, so the latest entry for an identity wins.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (SameWritten(it->written, current))
            return it->original;
    }
    return std::nullopt;
}

bool KeptOriginals::IsKeptOriginal(const std::string& path) const
{
    // When the path cannot be resolved (for instance, it is gone), it is compared as given.
    char* resolved = ::realpath(path.c_str(), nullptr);
    const std::string real = resolved != nullptr ? resolved : path;
    std::free(resolved);
    const std::lock_guard lock(mutex_);
    LoadLocked();
    for (const KeptOriginal& kept : kept_) {
        if (kept.original == real)
            return true;
    }
    return false;
}

Result<void> KeptOriginals::Record(const KeptOriginal& kept)
{
    const std::lock_guard lock(mutex_);
    // Loaded before the push so that the file's lines are not added after this entry later. The
    // entry is kept in memory even when the file cannot be written.
    LoadLocked();
    kept_.push_back(kept);
    if (path_.empty())
        return {};
    std::string line = std::to_string(kept.written.device) + ' ' + std::to_string(kept.written.inode) + ' ' +
                       std::to_string(kept.written.size) + ' ' + std::to_string(kept.written.mtimeNs) + '\t' +
                       EscapeRecordField(kept.saved) + '\t' + EscapeRecordField(kept.original) + '\n';
    if (!MakeFolders(path_))
        return Error{path_ + ": " + SystemReason(errno)};
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error{path_ + ": " + SystemReason(errno)};
    // One write of the whole line: appends from two processes never interleave within a line.
    const ssize_t n = ::write(fd, line.data(), line.size());
    // Taken before close, which may change errno.
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size()))
        return Error{path_ + ": " + (error != 0 ? SystemReason(error) : std::string("short write"))};
    return {};
}

}  // namespace zelm::track
