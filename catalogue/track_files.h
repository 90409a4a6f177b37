// Finding track files under folders, without opening the ones a catalogue already knows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelm::catalogue {

// A file as the folder walk found it: enough to tell whether it changed since it was last read.
struct FileEntry {
    std::string path;        // as found: the folder given, then the names under it
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
    bool given = false;      // named itself (not found under a folder): taken whatever it holds
};

// What the inputs of a run are: the files given and every regular file under the folders given.
struct InputFiles {
    std::vector<FileEntry> files;     // in order: each input, a folder's files sorted by path
    std::vector<std::string> folders;  // the folders walked, as given (without a trailing slash)
    std::vector<std::string> missing;  // files given that cannot be stat'ed: read later for the reason
};

// Lists the inputs: a path that is a folder gives every regular file under it at any depth
// (links to files followed, links to folders not, folders that cannot be read passed over), sorted
// by path; any other path is itself. Nothing is opened.
InputFiles ListInputs(const std::vector<std::string>& paths);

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
FoundTrackFiles TrackFilesUnder(const std::vector<std::string>& paths);

}  // namespace zelm::catalogue
