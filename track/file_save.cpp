#include "track/file_save.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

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
// the umask): returns its descriptor and name.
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
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return Failed(folder, errno);
    }
    return Failed(folder, EEXIST);
}

// Writes bytes to a new file beside path, flushed to the disk; its name in `written`.
Result<void> WriteBeside(const std::string& path, std::string_view bytes, const struct stat* modeOf,
                         std::string& written, Removal& removal)
{
    Result<int> created = CreateBeside(path, written);
    if (!created)
        return created.Failure();
    Fd fd(*created);
    removal.Set(written);
    int error = 0;
    if (!WriteAll(fd.Get(), bytes.data(), bytes.size(), error))
        return Failed(path, error);
    if (modeOf != nullptr && ::fchmod(fd.Get(), modeOf->st_mode & 07777) != 0)
        return Failed(path, errno);
    if (::fsync(fd.Get()) != 0)
        return Failed(path, errno);
    if (const int closed = fd.Close(); closed != 0)
        return Failed(path, closed);
    return {};
}

// Reads a whole file.
Result<std::string> ReadWhole(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

// Keeps the file at path as `original` unless something is there already: a hard link, or a
// copy where the file system has none. link() never replaces a file, so neither can this.
Result<bool> KeepOriginal(const std::string& path, const std::string& original, const struct stat& st)
{
    if (::link(path.c_str(), original.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EPERM && errno != EXDEV && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
        return Failed(original, errno);
    Result<std::string> bytes = ReadWhole(path);
    if (!bytes)
        return bytes.Failure();
    std::string copy;
    Removal removal;
    if (Result<void> wrote = WriteBeside(original, *bytes, &st, copy, removal); !wrote)
        return wrote.Failure();
    if (::link(copy.c_str(), original.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // No links at all: a rename that fails rather than replace.
    if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) == 0) {
        removal.Keep();
        return true;
    }
    if (errno == EEXIST)
        return false;
    return Failed(original, errno);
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

Result<SaveOutcome> SaveTrackFile(const std::string& path, std::string_view bytes, bool keepOriginal)
{
    SaveOutcome outcome;
    outcome.originalPath = OriginalPathOf(path);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return Failed(path, errno);
    if (exists && !S_ISREG(st.st_mode))
        return Failed(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

    Removal original;
    if (exists && keepOriginal) {
        Result<bool> kept = KeepOriginal(path, outcome.originalPath, st);
        if (!kept)
            return kept.Failure();
        outcome.keptOriginal = *kept;
        if (outcome.keptOriginal)
            original.Set(outcome.originalPath);
    }

    std::string written;
    Removal removal;
    if (Result<void> wrote = WriteBeside(path, bytes, exists ? &st : nullptr, written, removal); !wrote)
        return wrote.Failure();
    if (::rename(written.c_str(), path.c_str()) != 0)
        return Failed(path, errno);
    removal.Keep();
    original.Keep();
    // The rename is on the disk only once the folder is.
    Fd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
    return outcome;
}

}  // namespace zelm::track
