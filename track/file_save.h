// Saving a track file so that nothing the user had is ever lost: the save writes only over the
// bytes that were read, keeps the first original of every file under a name no one else has, never
// leaves a file half written, and keeps what the file was (a link, its owner, its mode).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "track/file_identity.h"

namespace zelm::track {

class KeptOriginals;

// What the caller knows of the file it saves over.
enum class SaveExpects {
    Read,  // the file the edit was read from: it must still be what `readFrom` says
    New,   // a new file: nothing may be at the path
    Any,   // the user chose to replace whatever is there (its original is still kept)
};

struct SaveRequest {
    SaveExpects expects = SaveExpects::Read;
    FileIdentity readFrom;         // SaveExpects::Read: the file as it was read
    bool keepOriginal = true;      // keep the first original of a file saved over
    KeptOriginals* kept = nullptr;  // where kept originals are looked up and recorded; may be null
};

// Why a save wrote nothing though nothing failed: the file is not what the caller expects.
enum class SaveConflict {
    None,
    Changed,    // another program changed or replaced the file since it was read
    Vanished,   // the file is gone
    NotAFile,   // something else is at the path now (a folder, a FIFO, a device)
    Exists,     // SaveExpects::New, and a file is there
    HardLinks,  // the file has other names, which a save cannot keep seeing its bytes
};

// What a save did.
struct SaveOutcome {
    SaveConflict conflict = SaveConflict::None;  // not None: nothing was written
    std::string writtenPath;     // the file written: a symbolic link's target, the path otherwise
    FileIdentity written;        // the file written, as it is now
    bool keptOriginal = false;   // this save kept the file it replaced as originalPath
    std::string originalPath;    // where the original is kept, by this save or an earlier one; or empty
    bool ownerChanged = false;   // the file could not keep its owner or group: it is the saver's now
    bool setIdCleared = false;   // and lost its set-user-ID or set-group-ID bit with it
    int leftoversCleared = 0;    // half-written files of saves that were killed, removed from the folder
};

// Where the original of `path` is kept when that name is free: "NAME.orig.trc" beside it for
// "NAME.trc" (any case of the suffix), "NAME.orig.trc" for a NAME without that suffix. Taken
// names give "NAME.orig-2.trc", "NAME.orig-3.trc" and so on.
std::string OriginalPathOf(std::string_view path);

// Whether a file name is one a save keeps an original under: "NAME.orig.trc" or "NAME.orig-N.trc"
// (N a number from 2; the suffix in any case). Folder walks leave such files out unless asked.
bool IsKeptOriginalName(std::string_view path);

// Whether a file name is one a save writes before renaming it into place (".NAME.XXXXXXXX.part"):
// never a track of a folder, and cleared by the next save into that folder once no save holds it.
bool IsSaveLeftoverName(std::string_view path);

// Writes bytes to path, following symbolic links to the file they name:
// 1. checks the file there against the request, and writes nothing when it differs (a conflict);
//    a file with other hard links is refused too (HardLinks), since replacing it would leave the
//    other names with the old bytes and writing it in place could leave every name half written;
// 2. clears the folder of half-written files left by killed saves that no save holds any more;
// 3. with keepOriginal, keeps the file there under the first free name of OriginalPathOf (a hard
//    link, or a checked copy where the file system has none), unless `kept` records that an
//    earlier save kept its original already; no existing file is ever replaced or removed;
// 4. writes a new file in the same folder with the old one's owner, group and mode where the
//    system allows (set-user-ID and set-group-ID cleared when the owner or group cannot be kept),
//    flushes it, checks once more that the file is unchanged, renames it over and flushes the folder.
// On failure nothing is left behind and the file is as it was; the error gives the system's reason
// in English.
Result<SaveOutcome> SaveTrackFile(const std::string& path, std::string_view bytes, const SaveRequest& request);

// A conflict in English words, for messages and standard error.
std::string ConflictText(SaveConflict conflict);

// Any other file (an export, a picture, a settings table) replaced whole or not at all, by the same
// steps as a track's save: written to a hidden ".NAME.XXXXXXXX.part" beside it, flushed, given the
// old file's owner and mode where the system allows, renamed over it, the folder flushed. A link is
// written through to the file it names. No original is kept and nothing is compared: for files this
// program makes, not for the user's tracks. Dropped before Commit, it leaves nothing behind.
class FileReplacement {
public:
    static Result<FileReplacement> Begin(const std::string& path);
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&&) = delete;
    FileReplacement(const FileReplacement&) = delete;
    ~FileReplacement();

    Result<void> Write(std::string_view bytes);
    // Puts the file in place; the error gives the system's reason in English.
    Result<void> Commit();

private:
    FileReplacement(std::string target, std::string temporary, int fd);
    std::string target_;
    std::string temporary_;  // removed unless committed
    int fd_;
};

// The same in one call.
Result<void> ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace zelm::track
