/*
 * Turns the paths a run is given into file entries carrying their stat identity, and narrows those
 * to track files. ListInputs walks each folder through directory descriptors with Walk, sorts that
 * folder's finds by path, and keeps given paths in their order, noting the ones it cannot stat.
 * TrackFilesUnder feeds each path through ListInputs, takes given files as they are, and splits
 * walked files into those with the track signature and those only named .trc. HasTrackSignature is
 * the one place a file's bytes are read.
 */
#include "catalogue/track_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "track/file_save.h"
#include "track/track_reader.h"

namespace zelm::catalogue {

void SetIdentity(FileEntry& file, const struct stat& info)
{
    file.size = static_cast<std::uint64_t>(info.st_size);
    // Seconds and nanoseconds folded into one count: 2 s and 5 ns give 2000000005.
    file.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    file.ctimeNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    file.inode = static_cast<std::uint64_t>(info.st_ino);
    file.device = static_cast<std::uint64_t>(info.st_dev);
}

bool WalkTakes(const std::string& name, const WalkOptions& options)
{
    return !track::IsSaveLeftoverName(name) && (options.withOriginals || !track::IsKeptOriginalName(name));
}

namespace {

// Walks the folder open as `fd` (taken), appending its regular files; `prefix` ends in '/'.
void Walk(int fd, const std::string& prefix, std::vector<FileEntry>& out, int depth, const WalkOptions& options)
{
    // fdopendir takes ownership of fd and closedir releases it; when fdopendir fails, the
    // descriptor is closed here instead.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // A link is followed to what it names (stat), but a link to a folder is not walked: a
        // link back up would never end.
        struct stat info {};
        // Some file systems report DT_UNKNOWN, so the entry is checked without following links: a
        // link to a folder then shows as a link and is never walked.
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                // Deeper than any real archive: a loop of bind mounts, say; stop there.
                if (depth >= 64)
                    continue;
                // O_NOFOLLOW refuses a link that took the folder's name after the fstatat above.
                const int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                if (sub >= 0)
                    Walk(sub, prefix + name + "/", out, depth + 1, options);
                continue;
            }
            // A link is stat'ed again through to what it names; a broken link fails the stat and
            // is skipped.
            if (S_ISLNK(info.st_mode) && ::fstatat(::dirfd(dir), name, &info, 0) != 0)
                continue;
        } else if (::fstatat(::dirfd(dir), name, &info, 0) != 0) {
            continue;
        }
        // A link to a folder reaches this line as a folder and is dropped here.
        if (!S_ISREG(info.st_mode) || !WalkTakes(name, options))
            continue;
        FileEntry file;
        file.path = prefix + name;
        SetIdentity(file, info);
        out.push_back(std::move(file));
    }
    ::closedir(dir);
}

}  // namespace

InputFiles ListInputs(const std::vector<std::string>& paths, const WalkOptions& options)
{
    InputFiles inputs;
    for (const std::string& given : paths) {
        struct stat info {};
        // "-" stands for standard input and is never stat'ed.
        if (given != "-" && ::stat(given.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::string folder = given;
            // Trailing slashes go, except for the root: "a//" becomes "a", "/" stays "/".
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::vector<FileEntry> found;
            if (fd >= 0)
                Walk(fd, folder == "/" ? folder : folder + "/", found, 0, options);
            // Only this folder's finds are sorted; the inputs keep the order they were given in.
            std::sort(found.begin(), found.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
            inputs.files.insert(inputs.files.end(), std::make_move_iterator(found.begin()),
                                std::make_move_iterator(found.end()));
            inputs.folders.push_back(std::move(folder));
            continue;
        }
        FileEntry file;
        file.path = given;
        file.given = true;
        // A given path that cannot be stat'ed or is not a regular file is listed in missing, yet
        // stays in files with a zero identity.
        if (given != "-" && ::stat(given.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            SetIdentity(file, info);
        } else {
            inputs.missing.push_back(given);
        }
        inputs.files.push_back(std::move(file));
    }
    return inputs;
}

bool StartsWithSignature(const void* bytes, std::size_t size)
{
    constexpr std::size_t n = sizeof track::kTrackSignature - 1;
    return size >= n && std::memcmp(bytes, track::kTrackSignature, n) == 0;
}

bool HasTrackSignature(const std::string& path)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char signature[8];
    ssize_t got;
    while ((got = ::read(fd, signature, sizeof signature)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    // Fewer than eight bytes read, an error included, means no signature.
    return got == static_cast<ssize_t>(sizeof signature) && StartsWithSignature(signature, sizeof signature);
}

bool NamedAsTrack(const std::string& path)
{
    if (path.size() < 4)
        return false;
    // The last four characters, lowered: "WALK.TRC" gives ".trc".
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".trc";
}

FoundTrackFiles TrackFilesUnder(const std::vector<std::string>& paths, const WalkOptions& options)
{
    FoundTrackFiles out;
    for (const std::string& given : paths) {
        const InputFiles inputs = ListInputs({given}, options);
        for (const FileEntry& file : inputs.files) {
            if (file.given)
                out.files.push_back(file.path);
            else if (HasTrackSignature(file.path))
                out.files.push_back(file.path);
            else if (NamedAsTrack(file.path))
                out.skipped.push_back(file.path);
        }
    }
    return out;
}

}  // namespace zelm::catalogue
