/*
 * Reads a file descriptor as a ByteSource, closing it on destruction only when it is owned.
 */
#include "track/byte_source.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace zelm::track {

FdSource::FdSource(int fd, bool owned) : fd_(fd), owned_(owned) {}

FdSource::~FdSource()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

std::ptrdiff_t FdSource::Read(std::uint8_t* dst, std::size_t n)
{
    for (;;) {
        const ssize_t got = ::read(fd_, dst, n);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // poll with no time-out blocks until data can be read; a poll failure other than EINTR
            // falls through and returns poll's errno.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return -errno;
    }
}

}  // namespace zelm::track
