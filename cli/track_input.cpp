#include "cli/track_input.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "track/byte_source.h"
#include "track/track_file.h"

namespace zelm::cli {
namespace {

// A pipe's bytes with the one read to see whether it had a writer put back in front.
class PipeSource final : public track::ByteSource {
public:
    PipeSource(int fd, std::optional<std::uint8_t> first) : fd_(fd, true), first_(first) {}
    std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) override
    {
        if (first_) {
            *dst = *first_;
            first_.reset();
            return 1;
        }
        return fd_.Read(dst, n);
    }

private:
    track::FdSource fd_;
    std::optional<std::uint8_t> first_;
};

// Why a FIFO cannot be read, or its open file; nullopt when `path` is no FIFO or pipe (a regular
// file, or nothing). Opened without waiting for a writer, and read only when it has one (or
// bytes a writer left): one with none has nothing to give, and is said at once rather than
// waited on.
std::optional<Result<track::TrackFile>> OpenPipe(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return std::nullopt;
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Result<track::TrackFile>(Error{track::SystemReason(errno)});
    // What was opened is what was looked at: a file swapped in meanwhile goes the usual way.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The end of the data at once, with the descriptor non-blocking, is a FIFO with no writer;
    // "nothing yet" (EAGAIN) is one whose writer has not written yet, waited for by FdSource.
    std::uint8_t first = 0;
    ssize_t n;
    do
        n = ::read(fd, &first, 1);
    while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
        const int error = n < 0 ? errno : 0;
        ::close(fd);
        return Result<track::TrackFile>(
            Error{error != 0 ? track::SystemReason(error) : "Is a FIFO with no writer: nothing to read"});
    }
    return Result<track::TrackFile>(
        track::TrackFile(std::make_unique<PipeSource>(fd, n == 1 ? std::optional(first) : std::nullopt)));
}

// A FIFO opened but not read.
track::Track ReadFailed(const std::string& path, std::string reason)
{
    track::Track track;
    track.path = path;
    track.outcome = track::LoadOutcome::ReadFailed;
    track.reason = std::move(reason);
    return track;
}

}  // namespace

track::Track ReadInput(const std::string& path)
{
    if (path == "-")
        return track::ReadTrack(track::OpenStandardInput(), path);
    if (std::optional<Result<track::TrackFile>> pipe = OpenPipe(path)) {
        if (!*pipe)
            return ReadFailed(path, pipe->Failure().message);
        return track::ReadTrack(std::move(*pipe).Value(), path);
    }
    return track::ReadTrack(path);
}

track::Track StreamInput(const std::string& path, track::TrackReceiver& receiver)
{
    if (path == "-")
        return track::StreamTrack(track::OpenStandardInput(), path, receiver);
    if (std::optional<Result<track::TrackFile>> pipe = OpenPipe(path)) {
        if (!*pipe)
            return ReadFailed(path, pipe->Failure().message);
        return track::StreamTrack(std::move(*pipe).Value(), path, receiver);
    }
    return track::StreamTrack(path, receiver);
}

}  // namespace zelm::cli
