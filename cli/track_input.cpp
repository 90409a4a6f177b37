#include "cli/track_input.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "track/byte_source.h"
#include "track/track_file.h"

namespace zelm::cli {
namespace {

// The open FIFO or pipe at `path`; nullopt when `path` is none (a regular file, or nothing).
// A FIFO is opened blocking: it has a writer, or the one who named it is about to start one.
std::optional<Result<track::TrackFile>> OpenPipe(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return std::nullopt;
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Result<track::TrackFile>(Error{track::SystemReason(errno)});
    // What was opened is what was looked at: a file swapped in meanwhile goes the usual way.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return Result<track::TrackFile>(track::TrackFile(std::make_unique<track::FdSource>(fd, true)));
}

track::Track OpenFailed(const std::string& path, std::string reason)
{
    track::Track track;
    track.path = path;
    track.outcome = track::LoadOutcome::OpenFailed;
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
            return OpenFailed(path, pipe->Failure().message);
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
            return OpenFailed(path, pipe->Failure().message);
        return track::StreamTrack(std::move(*pipe).Value(), path, receiver);
    }
    return track::StreamTrack(path, receiver);
}

}  // namespace zelm::cli
