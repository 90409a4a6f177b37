// The datum chosen for each track file, remembered by the file's content (its content key) rather
// than its path, so that a choice survives the file being moved or renamed: the window, zelm-list's
// edits and the catalogue's searches all read it here.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "geo/datum.h"

namespace zelm::catalogue {

// A table of content keys and datums, kept in one small text file: a line per file,
// "KEY<TAB>tokyo" or "KEY<TAB>wgs84". Safe to ask from any thread.
class DatumMemory {
public:
    // The memory kept in `path`; nothing is read until Load.
    explicit DatumMemory(std::string path);

    // $XDG_DATA_HOME/zelm/datums (~/.local/share/zelm/datums).
    static std::string DefaultPath();

    // Reads the file (missing: nothing remembered; lines that make no sense are passed over).
    void Load();

    // The datum remembered for this content, if any.
    std::optional<geo::Datum> Find(const std::string& key) const;

    // The datum a track file of this content is taken in: the one remembered for it, else
    // `otherwise` (the datum chosen for new tracks).
    geo::Datum DatumFor(const std::string& key, geo::Datum otherwise) const;

    // Remembers a datum for this content; false when it was remembered already.
    bool Remember(const std::string& key, geo::Datum datum);

    // Gives the content `to` the datum remembered for `from` (an edit wrote new content); false
    // when there is none to give, or `to` has one of its own.
    bool Carry(const std::string& from, const std::string& to);

    // Writes the table in place of the file, whole or not at all, with the lines another program
    // added since it was read kept (this memory's own choices win where both have a key). The
    // system's reason, in English, when it cannot.
    Result<void> Save() const;

    const std::string& Path() const { return path_; }

private:
    using Table = std::unordered_map<std::string, geo::Datum>;
    static Table Read(const std::string& path);

    std::string path_;
    mutable std::mutex mutex_;
    Table datums_;
    Table chosen_;  // remembered in this run: what a save puts over the file's own lines
};

}  // namespace zelm::catalogue
