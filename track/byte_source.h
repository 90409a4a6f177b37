// Where a track file's bytes come from: a file, standard input, or a test's own source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelm::track {

// A forward-only stream of bytes. The reader only ever moves forward, so a pipe serves as well
// as a file, and a test can stand in for the disk to produce faults no disk produces on demand.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to n (> 0) bytes into dst. Returns how many were read, 0 at the end of the data, or
    // a negative errno value for a failure (never EINTR).
    virtual std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) = 0;

};

// A file descriptor as a byte source. A non-blocking descriptor (a pipe set O_NONBLOCK by whoever
// made it) is waited on rather than failing with EAGAIN.
class FdSource final : public ByteSource {
public:
    // Reads fd from where it stands; closes it on destruction only when `owned`.
    FdSource(int fd, bool owned);
    ~FdSource() override;
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    // Reads with read(2), retrying interrupted calls and waiting out EAGAIN.
    std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) override;


private:
    int fd_;
    bool owned_;
};

}  // namespace zelm::track
