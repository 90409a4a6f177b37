// Finding track files under folders, without opening the ones a catalogue already knows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct stat;

namespace zelm::catalogue {

// A file as the folder walk found it: enough to tell whether it changed since it was last read.
struct FileEntry {
    std::string path;        // as found: the folder given, then the names under it
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
    std::int64_t ctimeNs = 0;  // status change time, nanoseconds since the epoch
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool given = false;      // named itself (not found under a folder): taken whatever it holds
};

// Whether two looks at a file saw the same file unchanged: size, modification and status change
// times (nanoseconds), inode and device all equal. Size and modification time alone are kept by
// `cp -p`, rsync and tar, and FAT's stamps have two seconds; a rename over the file, a change of
// its bytes or its mode moves the status change time or the inode.
inline bool SameIdentity(const FileEntry& a, const FileEntry& b)
{
    return a.size == b.size && a.mtimeNs == b.mtimeNs && a.ctimeNs == b.ctimeNs && a.inode == b.inode &&
           a.device == b.device;
}

// Sets the file's identity (size, times, inode, device) from what stat() gave.
void SetIdentity(FileEntry& file, const struct stat& info);

// What the inputs of a run are: the files given and every regular file under the folders given.
struct InputFiles {
    std::vector<FileEntry> files;     // in order: each input, a folder's files sorted by path
    std::vector<std::string> folders;  // the folders walked, as given (without a trailing slash)
    std::vector<std::string> missing;  // files given that cannot be stat'ed: read later for the reason
};

// What a folder walk leaves out: a save's half-written files (".NAME.XXXXXXXX.part") always, and
// the originals a save kept ("NAME.orig.trc", "NAME.orig-N.trc") unless `withOriginals`: they are
// not tracks of the archive. Files named themselves are always taken.
struct WalkOptions {
    bool withOriginals = false;
};

// Whether a folder walk takes a file of this name (see WalkOptions).
bool WalkTakes(const std::string& name, const WalkOptions& options);

// Lists the inputs: a path that is a folder gives every regular file under it at any depth
// (links to files followed, links to folders not, folders that cannot be read passed over, the
// files WalkTakes() refuses left out), sorted by path; any other path is itself. Nothing is opened.
InputFiles ListInputs(const std::vector<std::string>& paths, const WalkOptions& options = {});

// Whether the bytes start with a track file's signature.
bool StartsWithSignature(const void* bytes, std::size_t size);

// Whether the file at `path` starts with a track file's signature (reads eight bytes).
bool HasTrackSignature(const std::string& path);

// Whether a file name ends in ".trc", in any case: a name that says track file.
bool NamedAsTrack(const std::string& path);

// The folder walk for callers that want only track files, as `zelm DIR` finds them: the files
// given, then the files under each folder that start with the signature (sorted), and apart the
// files named .trc under them that do not.
struct FoundTrackFiles {
    std::vector<std::string> files;
    std::vector<std::string> skipped;
};
FoundTrackFiles TrackFilesUnder(const std::vector<std::string>& paths, const WalkOptions& options = {});

}  // namespace zelm::catalogue
