#include "track/file_save.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "track/kept_originals.h"
#include "track/track_file.h"

namespace zelm::track {
namespace {

// Closes a descriptor it owns.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    void Reset(int fd)
    {
        Close();
        fd_ = fd;
    }
    // Closes now; the error close() reports, or 0.
    int Close()
    {
        if (fd_ < 0)
            return 0;
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Removes a file on the way out unless told it is to stay.
class Removal {
public:
    Removal() = default;
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;
    ~Removal()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    void Set(std::string path) { path_ = std::move(path); }
    void Keep() { path_.clear(); }

private:
    std::string path_;
};

Error Failed(const std::string& what, int error) { return Error{what + ": " + SystemReason(error)}; }

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, std::size_t size, int& error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Creates a new file beside `path` that no one else has, with the mode a new file gets (0666 less
// the umask), locked so that no other save clears it as a leftover while it is written: returns its
// descriptor and name.
Result<int> CreateBeside(const std::string& path, std::string& created)
{
    const std::string folder = FolderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        // A dot first: the half-written file is hidden from folder listings while it exists.
        created = folder + "/." + base + suffix + ".part";
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);  // new and ours alone: taken at once
            return fd;
        }
        if (errno != EEXIST)
            return Failed(folder, errno);
    }
    return Failed(folder, EEXIST);
}

// Ownership and mode for a file that replaces one with `st`: the same where the system allows.
struct Ownership {
    bool ownerChanged = false;
    bool setIdCleared = false;
};

Result<Ownership> TakeOwnership(int fd, const std::string& path, const struct stat& st)
{
    Ownership outcome;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return Failed(path, errno);
    mode_t mode = st.st_mode & 07777;
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not allowed to give a file away: keep at least the group, where the saver is in it.
            const bool group = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
            outcome.ownerChanged = true;
            const mode_t setId = group ? S_ISUID : (S_ISUID | S_ISGID);
            outcome.setIdCleared = (mode & setId) != 0;
            mode &= ~setId;
        }
    }
    // After chown, which clears the set-ID bits.
    if (::fchmod(fd, mode) != 0)
        return Failed(path, errno);
    return outcome;
}

// Writes bytes to a new file beside path, flushed to the disk; its name in `written`, its still
// open, locked descriptor in `fd`.
Result<void> WriteBeside(const std::string& path, std::string_view bytes, std::string& written, Fd& fd,
                         Removal& removal)
{
    Result<int> created = CreateBeside(path, written);
    if (!created)
        return created.Failure();
    fd.Reset(*created);
    removal.Set(written);
    int error = 0;
    if (!WriteAll(fd.Get(), bytes.data(), bytes.size(), error))
        return Failed(path, error);
    return {};
}

Result<void> Flush(int fd, const std::string& path)
{
    if (::fsync(fd) != 0)
        return Failed(path, errno);
    return {};
}

// Reads a whole file.
Result<std::string> ReadWhole(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        return Failed(path, errno);
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failed(path, errno);
        }
        if (n == 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The candidates for an original's name, in order: NAME.orig.trc, NAME.orig-2.trc, ...
std::string OriginalCandidate(const std::string& first, int n)
{
    if (n == 1)
        return first;
    return first.substr(0, first.size() - 4) + "-" + std::to_string(n) + ".trc";
}

constexpr int kMostOriginalNames = 10000;

// Keeps the file at path (whose stat is `st`) under the first free original's name: a hard link, or
// a copy checked against the file where the file system has none. Never replaces a file.
Result<std::string> KeepOriginal(const std::string& path, const struct stat& st)
{
    const std::string first = OriginalPathOf(path);
    std::optional<std::string> bytes;  // read once, for copies
    for (int n = 1; n <= kMostOriginalNames; ++n) {
        const std::string original = OriginalCandidate(first, n);
        if (::link(path.c_str(), original.c_str()) == 0) {
            // The same inode, so the same bytes: unless the file was swapped in between.
            struct stat kept {};
            if (::lstat(original.c_str(), &kept) != 0 || kept.st_ino != st.st_ino || kept.st_dev != st.st_dev) {
                ::unlink(original.c_str());
                return Error{path + ": the file changed while its original was kept"};
            }
            return original;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EPERM && errno != EXDEV && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
            return Failed(original, errno);
        if (!bytes) {
            Result<std::string> read = ReadWhole(path);
            if (!read)
                return read.Failure();
            if (read->size() != static_cast<std::uint64_t>(st.st_size))
                return Error{path + ": the file changed while its original was kept"};
            bytes = std::move(*read);
        }
        std::string copy;
        Fd fd;
        Removal removal;
        if (Result<void> wrote = WriteBeside(original, *bytes, copy, fd, removal); !wrote)
            return wrote.Failure();
        if (::fchmod(fd.Get(), st.st_mode & 0777) != 0)
            return Failed(original, errno);
        if (Result<void> flushed = Flush(fd.Get(), original); !flushed)
            return flushed.Failure();
        // The copy is checked against what was read before it takes the name.
        Result<std::string> back = ReadWhole(copy);
        if (!back)
            return back.Failure();
        if (*back != *bytes)
            return Error{original + ": the copy of the original does not hold its bytes"};
        if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) == 0) {
            removal.Keep();
            return original;
        }
        if (errno == EEXIST)
            continue;
        return Failed(original, errno);
    }
    return Error{path + ": no free name for its original"};
}

// The file a path names once symbolic links are followed (a link to nothing gives where it points).
Result<std::string> FollowLinks(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0)
            return Failed(at, errno);
        target.resize(static_cast<std::size_t>(n));
        at = target.starts_with('/') ? target : FolderOf(at) + "/" + target;
    }
    return Failed(path, ELOOP);
}

// Removes the half-written files that killed saves left in `folder`: those no save holds locked.
int ClearLeftovers(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    int cleared = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsSaveLeftoverName(entry->d_name))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {}, named {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // a save is writing it
        if (::lstat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev &&
            ::unlink(path.c_str()) == 0)
            ++cleared;
    }
    ::closedir(dir);
    return cleared;
}

bool SameContent(const struct stat& st, const FileIdentity& id)
{
    const FileIdentity now = IdentityOf(st);
    return now.device == id.device && now.inode == id.inode && now.size == id.size && now.mtimeNs == id.mtimeNs;
}

}  // namespace

namespace {

std::string_view BaseName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    text = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != suffix[i])
            return false;
    }
    return true;
}

}  // namespace

bool IsKeptOriginalName(std::string_view path)
{
    std::string_view name = BaseName(path);
    if (!EndsWithNoCase(name, ".trc"))
        return false;
    name.remove_suffix(4);
    if (EndsWithNoCase(name, ".orig"))
        return name.size() > 5;
    // ".orig-N": N digits, no leading zero.
    std::size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 9 || name[name.size() - digits] == '0')
        return false;
    name.remove_suffix(digits);
    return EndsWithNoCase(name, ".orig-") && name.size() > 6;
}

bool IsSaveLeftoverName(std::string_view path)
{
    const std::string_view name = BaseName(path);
    // "." NAME "." 8 hex digits ".part"
    if (name.size() < 1 + 1 + 1 + 8 + 5 || name.front() != '.' || !name.ends_with(".part"))
        return false;
    const std::string_view hex = name.substr(name.size() - 5 - 8, 8);
    if (name[name.size() - 5 - 8 - 1] != '.')
        return false;
    for (const char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string OriginalPathOf(std::string_view path)
{
    std::string_view stem = path;
    if (stem.size() > 4) {
        const std::string_view suffix = stem.substr(stem.size() - 4);
        std::string lower(suffix);
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == ".trc")
            stem.remove_suffix(4);
    }
    return std::string(stem) + ".orig.trc";
}

std::string ConflictText(SaveConflict conflict)
{
    switch (conflict) {
    case SaveConflict::None: return {};
    case SaveConflict::Changed: return "the file was changed by another program since it was read";
    case SaveConflict::Vanished: return "the file is no longer there";
    case SaveConflict::NotAFile: return "something other than a file is there now";
    case SaveConflict::Exists: return "a file of that name exists";
    case SaveConflict::HardLinks: return "the file has other names (hard links), which would keep the old bytes";
    }
    return {};
}

Result<SaveOutcome> SaveTrackFile(const std::string& path, std::string_view bytes, const SaveRequest& request)
{
    SaveOutcome outcome;
    Result<std::string> target = FollowLinks(path);
    if (!target)
        return target.Failure();
    outcome.writtenPath = *target;
    const std::string& file = outcome.writtenPath;

    struct stat st {};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return Failed(file, errno);
    const auto refuse = [&](SaveConflict conflict) {
        outcome.conflict = conflict;
        return outcome;
    };
    if (exists && !S_ISREG(st.st_mode))
        return refuse(request.expects == SaveExpects::New ? SaveConflict::Exists : SaveConflict::NotAFile);
    if (request.expects == SaveExpects::Read) {
        if (!exists)
            return refuse(SaveConflict::Vanished);
        if (IdentityOf(st) != request.readFrom)
            return refuse(SaveConflict::Changed);
    }
    if (request.expects == SaveExpects::New && exists)
        return refuse(SaveConflict::Exists);

    // The original kept already, by an earlier save that wrote this very file?
    std::optional<std::string> keptBefore;
    if (exists && request.kept != nullptr)
        keptBefore = request.kept->OriginalOf(IdentityOf(st));
    if (keptBefore) {
        struct stat kept {};
        if (::lstat(keptBefore->c_str(), &kept) != 0)
            keptBefore.reset();  // gone since: this file is the only copy there is, so it is kept anew
    }
    if (exists && st.st_nlink > 1) {
        // A killed save can leave the file's original linked to it: that name is no other name.
        nlink_t ours = 0;
        for (int n = 1; n <= kMostOriginalNames; ++n) {
            struct stat other {};
            const std::string candidate = OriginalCandidate(OriginalPathOf(file), n);
            if (::lstat(candidate.c_str(), &other) != 0)
                break;
            if (other.st_ino == st.st_ino && other.st_dev == st.st_dev) {
                ++ours;
                keptBefore = candidate;
            }
        }
        if (st.st_nlink > 1 + ours)
            return refuse(SaveConflict::HardLinks);
    }

    outcome.leftoversCleared = ClearLeftovers(FolderOf(file));

    Removal original;
    if (exists && request.keepOriginal) {
        if (keptBefore) {
            outcome.originalPath = *keptBefore;
        } else {
            Result<std::string> kept = KeepOriginal(file, st);
            if (!kept)
                return kept.Failure();
            outcome.keptOriginal = true;
            outcome.originalPath = *kept;
            original.Set(*kept);
        }
    }

    std::string written;
    Fd fd;
    Removal removal;
    if (Result<void> wrote = WriteBeside(file, bytes, written, fd, removal); !wrote)
        return wrote.Failure();
    if (exists) {
        Result<Ownership> owned = TakeOwnership(fd.Get(), file, st);
        if (!owned)
            return owned.Failure();
        outcome.ownerChanged = owned->ownerChanged;
        outcome.setIdCleared = owned->setIdCleared;
    }
    if (Result<void> flushed = Flush(fd.Get(), file); !flushed)
        return flushed.Failure();

    // Recorded before the rename: a save killed after it leaves a file whose original is known
    // (the file written has its inode, size and modification time already; the rename changes only
    // its change time, which the record does not compare). Killed before the rename, the record
    // names a file that is gone.
    if (request.kept != nullptr && !outcome.originalPath.empty()) {
        struct stat made {};
        if (::fstat(fd.Get(), &made) == 0) {
            char* real = ::realpath(file.c_str(), nullptr);
            char* realOriginal = ::realpath(outcome.originalPath.c_str(), nullptr);
            // A record that cannot be written costs only a second original at the next save.
            (void)request.kept->Record({IdentityOf(made), real != nullptr ? real : file,
                                        realOriginal != nullptr ? realOriginal : outcome.originalPath});
            std::free(real);
            std::free(realOriginal);
        }
    }
    // Once more, just before the rename: the file is still the one the checks above were made on.
    if (exists) {
        struct stat now {};
        if (::stat(file.c_str(), &now) != 0)
            return refuse(SaveConflict::Vanished);
        if (!SameContent(now, IdentityOf(st)))
            return refuse(SaveConflict::Changed);
        if (::rename(written.c_str(), file.c_str()) != 0)
            return Failed(file, errno);
    } else if (request.expects == SaveExpects::Any) {
        if (::rename(written.c_str(), file.c_str()) != 0)
            return Failed(file, errno);
    } else if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
        // Nothing may appear under the name meanwhile: a rename that fails rather than replace.
        if (errno == EEXIST)
            return refuse(SaveConflict::Exists);
        return Failed(file, errno);
    }
    removal.Keep();
    original.Keep();
    struct stat done {};
    if (::fstat(fd.Get(), &done) == 0)
        outcome.written = IdentityOf(done);
    fd.Close();
    // The rename is on the disk only once the folder is.
    Fd folder(::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
    return outcome;
}

Result<FileReplacement> FileReplacement::Begin(const std::string& path)
{
    // A link is written through to the file it names, one not made yet included.
    Result<std::string> followed = FollowLinks(path);
    if (!followed)
        return followed.Failure();
    std::string target = std::move(*followed);
    std::string temporary;
    Result<int> created = CreateBeside(target, temporary);
    if (!created)
        return created.Failure();
    return FileReplacement(std::move(target), std::move(temporary), *created);
}

FileReplacement::FileReplacement(std::string target, std::string temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd)
{
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})), fd_(std::exchange(other.fd_, -1))
{
}

FileReplacement::~FileReplacement()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

Result<void> FileReplacement::Write(std::string_view bytes)
{
    if (fd_ < 0)
        return Error{target_ + ": " + SystemReason(EBADF)};
    int error = 0;
    if (!WriteAll(fd_, bytes.data(), bytes.size(), error))
        return Failed(target_, error);
    return {};
}

Result<void> FileReplacement::Commit()
{
    if (fd_ < 0)
        return Error{target_ + ": " + SystemReason(EBADF)};
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // The file it replaces keeps its owner and mode where the system allows.
        if (Result<Ownership> owned = TakeOwnership(fd_, target_, old); !owned)
            return owned.Failure();
    }
    if (Result<void> flushed = Flush(fd_, target_); !flushed)
        return flushed.Failure();
    if (::close(std::exchange(fd_, -1)) != 0)
        return Failed(target_, errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        return Failed(target_, errno);
    temporary_.clear();
    Fd folder(::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
    return {};
}

Result<void> ReplaceFile(const std::string& path, std::string_view bytes)
{
    Result<FileReplacement> file = FileReplacement::Begin(path);
    if (!file)
        return file.Failure();
    if (Result<void> written = file->Write(bytes); !written)
        return written;
    return file->Commit();
}

}  // namespace zelm::track
