// Saving a file so that a failure never leaves it half written, and the first save over a file
// keeps the original.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zelm::track {

// What a save did besides writing the file.
struct SaveOutcome {
    bool keptOriginal = false;  // the file that was there was kept as OriginalPathOf(path) by this save
    std::string originalPath;   // OriginalPathOf(path)
};

// Where the original of `path` is kept: "NAME.orig.trc" beside it for "NAME.trc" (any case of
// the suffix), "NAME.orig.trc" for a NAME without that suffix.
std::string OriginalPathOf(std::string_view path);

// Whether a file name is one a save keeps an original under: "NAME.orig.trc" or "NAME.orig-N.trc"
// (N a number from 2; the suffix in any case). Folder walks leave such files out unless asked.
bool IsKeptOriginalName(std::string_view path);

// Whether a file name is one a save writes before renaming it into place (".NAME.XXXXXXXX.part"):
// never a track of a folder, and cleared by the next save into that folder once no save holds it.
bool IsSaveLeftoverName(std::string_view path);

// Writes bytes to path atomically: to a new file in the same folder, flushed to the disk, then
// renamed over path (its permissions kept when it existed), the folder flushed too. With
// `keepOriginal`, when path exists and its original is not kept yet, the file there is first
// linked (or copied, where links are not to be had) to OriginalPathOf(path), which is never
// replaced once it exists. On failure nothing is left behind and path is as it was; the error
// gives the system's reason in English.
Result<SaveOutcome> SaveTrackFile(const std::string& path, std::string_view bytes, bool keepOriginal = true);

}  // namespace zelm::track
