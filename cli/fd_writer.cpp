#include "cli/fd_writer.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace zelm::cli {

bool FdWriter::Write(std::string_view bytes)
{
    while (error_ == 0 && !bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Someone handed us a non-blocking descriptor (a shared pipe, a terminal set so by
            // another program): wait until the reader has made room.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        error_ = errno;
    }
    return error_ == 0;
}

}  // namespace zelm::cli
