/*
 * Keeps a table from content key to datum, read from and written to a text file of "key<TAB>word"
 * lines. Two tables share one mutex: datums_ answers Find and DatumFor, while chosen_ holds only
 * what Remember and Carry set in this run. Load and Save each read the file afresh and lay chosen_
 * over it, so this run's choices win over the file's lines, and lines another program added in the
 * meantime are kept. Save writes the merged table sorted, after making its folder.
 */
#include "catalogue/datum_memory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "track/file_save.h"
#include "track/track_file.h"

namespace zelm::catalogue {

DatumMemory::DatumMemory(std::string path) : path_(std::move(path)) {}

std::string DatumMemory::DefaultPath()
{
    // XDG_DATA_HOME counts only when it is absolute; an empty or relative value falls back to
    // HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::string(data) + "/zelm/datums";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/share/zelm/datums";
    // Without HOME the path is relative, taken from the working folder.
    return ".local/share/zelm/datums";
}

DatumMemory::Table DatumMemory::Read(const std::string& path)
{
    Table read;
    // A missing or unreadable file leaves the stream failed, so the loop adds nothing and the
    // table comes back empty.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // A line is a key of hex digits, a tab and a word: anything much longer is no line of ours.
    constexpr std::size_t kLongestLine = 256;
    while (std::getline(in, line)) {
        if (line.size() > kLongestLine)
            continue;
        // Trailing carriage returns and spaces are trimmed, so lines written with CRLF still
        // match.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        const std::size_t tab = line.find('\t');
        // A line needs a non-empty key before its tab and exactly "tokyo" or "wgs84" after it,
        // else it is passed over; a key on two lines keeps the later one.
        if (tab == 0 || tab == std::string::npos)
            continue;
        const std::string word = line.substr(tab + 1);
        if (word == "tokyo")
            read[line.substr(0, tab)] = geo::Datum::Tokyo;
        else if (word == "wgs84")
            read[line.substr(0, tab)] = geo::Datum::Wgs84;
    }
    return read;
}

void DatumMemory::Load()
{
    // The file is read before the lock is taken, so Find on other threads does not wait on the
    // disk.
    Table read = Read(path_);
    const std::lock_guard lock(mutex_);
    // Choices made before this Load survive it: after Remember(k, Tokyo), a file saying k is wgs84
    // still leaves k Tokyo.
    for (const auto& [key, datum] : chosen_)
        read[key] = datum;
    datums_ = std::move(read);
}

std::optional<geo::Datum> DatumMemory::Find(const std::string& key) const
{
    if (key.empty())
        return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto it = datums_.find(key);
    if (it == datums_.end())
        return std::nullopt;
    return it->second;
}

geo::Datum DatumMemory::DatumFor(const std::string& key, geo::Datum otherwise) const
{
    return Find(key).value_or(otherwise);
}

bool DatumMemory::Remember(const std::string& key, geo::Datum datum)
{
    if (key.empty())
        return false;
    const std::lock_guard lock(mutex_);
    // Set even when the datum is unchanged, so Save puts it over whatever the file then holds.
    chosen_[key] = datum;
    auto [it, added] = datums_.try_emplace(key, datum);
    // False only when the same datum was held already, whether from the file or from this run.
    if (!added && it->second == datum)
        return false;
    it->second = datum;
    return true;
}

bool DatumMemory::Carry(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty() || from == to)
        return false;
    const std::lock_guard lock(mutex_);
    const auto it = datums_.find(from);
    // A key `to` already held, from the file or this run, keeps its own datum.
    if (it == datums_.end() || datums_.count(to) != 0)
        return false;
    const geo::Datum datum = it->second;
    datums_[to] = datum;
    chosen_[to] = datum;
    return true;
}

Result<void> DatumMemory::Save() const
{
    // What is in the file now (another window's, zelm-list's), then this run's choices over it.
    Table lines = Read(path_);
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [key, datum] : chosen_)
            lines[key] = datum;
    }
    // Sorted, so that the file is the same for the same table.
    const std::map<std::string, geo::Datum> sorted(lines.begin(), lines.end());
    std::string bytes;
    for (const auto& [key, datum] : sorted) {
        bytes += key;
        // Any datum other than Tokyo is written as wgs84.
        bytes += datum == geo::Datum::Tokyo ? "\ttokyo\n" : "\twgs84\n";
    }
    // Its folder first: ~/.local/share/zelm may not exist yet.
    if (const std::filesystem::path folder = std::filesystem::path(path_).parent_path(); !folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return Error{folder.string() + ": " + track::SystemReason(error.value())};
    }
    return track::ReplaceFile(path_, bytes);
}

}  // namespace zelm::catalogue
