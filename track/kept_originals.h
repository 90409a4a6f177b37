// The record of the originals that saves kept: which file a save wrote, and where the bytes it
// replaced went. A later save over the same file then knows that its original is kept already,
// and a file named like an original can be told from one a save really kept.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "track/file_identity.h"

namespace zelm::track {

// One kept original.
struct KeptOriginal {
    FileIdentity written;  // the file the save wrote (its change time is not compared)
    std::string saved;     // where it was written, links resolved
    std::string original;  // where the bytes it replaced are kept
};

// A small text file, a line per kept original, appended to and never rewritten, so that two
// processes saving at once both land. Safe to use from any thread.
class KeptOriginals {
public:
    // The record in `path` (an empty path records nothing), read when first asked: a missing file
    // records nothing yet.
    explicit KeptOriginals(std::string path);

    // $XDG_STATE_HOME/zelm/kept-originals (~/.local/state when XDG_STATE_HOME is unset or relative).
    static std::string DefaultPath();

    // The original kept for the file that now has identity `current`, when a save wrote that file.
    std::optional<std::string> OriginalOf(const FileIdentity& current) const;

    // Whether `path` (links resolved) is where some save kept an original.
    bool IsKeptOriginal(const std::string& path) const;

    // Adds a line; the system's reason when it cannot (the save itself stands).
    Result<void> Record(const KeptOriginal& kept);

    const std::string& Path() const { return path_; }

private:
    void LoadLocked() const;

    std::string path_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable std::vector<KeptOriginal> kept_;
};

// How a path is written in the record and read back: every byte but backslash, tab, line feed and
// carriage return as it is; those four as \\, \t, \n and \r.
std::string EscapeRecordField(const std::string& text);
std::optional<std::string> UnescapeRecordField(std::string_view text);

}  // namespace zelm::track
