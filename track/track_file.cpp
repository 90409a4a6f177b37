#include "track/track_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zelm::track {
namespace {

// Reads in chunks this large when not reading ahead: the biggest file a header can claim
// (about 512 KiB) takes a handful of them.
constexpr std::size_t kChunkSize = 64 * 1024;

// Until a header has been read, only the header itself may be read.
constexpr std::uint64_t kHeaderSize = 144;

// Why a path that exists is not opened: only regular files are track files.
std::string NotRegularReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return SystemReason(EISDIR);
    const char* what = S_ISFIFO(mode)  ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                                        : "not a file";
    return std::string("Is ") + what + ", not a regular file";
}

Error Fail(std::string reason) { return Error{std::move(reason)}; }

}  // namespace

TrackFile::TrackFile(std::unique_ptr<ByteSource> source) : source_(std::move(source)), limit_(kHeaderSize) {}

TrackFile::TrackFile(TrackFile&& other) noexcept
    : source_(std::move(other.source_)),
      buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      start_(other.start_),
      pos_(std::exchange(other.pos_, 0)),
      len_(std::exchange(other.len_, 0)),
      taken_(other.taken_),
      limit_(other.limit_),
      end_(other.end_),
      error_(other.error_),
      identity_(other.identity_)
{
}

TrackFile& TrackFile::operator=(TrackFile&& other) noexcept
{
    if (this != &other) {
        source_ = std::move(other.source_);
        buffer_ = std::move(other.buffer_);
        capacity_ = std::exchange(other.capacity_, 0);
        start_ = other.start_;
        pos_ = std::exchange(other.pos_, 0);
        len_ = std::exchange(other.len_, 0);
        taken_ = other.taken_;
        limit_ = other.limit_;
        end_ = other.end_;
        error_ = other.error_;
        identity_ = other.identity_;
    }
    return *this;
}

TrackFile::~TrackFile() = default;

void TrackFile::Close() noexcept
{
    source_.reset();
    start_ += pos_;
    pos_ = len_ = 0;
}

void TrackFile::SeekTo(std::uint64_t offset)
{
    if (offset >= start_ && offset <= start_ + len_) {
        pos_ = static_cast<std::size_t>(offset - start_);
    } else {
        start_ = offset;
        pos_ = len_ = 0;
    }
}

void TrackFile::Skip(std::uint64_t n) { SeekTo(Offset() + n); }

void TrackFile::LimitTo(std::uint64_t end) { limit_ = end; }

void TrackFile::Settle()
{
    if (pos_ != len_)
        return;  // the buffer already holds bytes past the read position: the source is beyond it
    const std::uint64_t at = Offset();
    start_ = at;
    pos_ = len_ = 0;
    DiscardUpTo(std::min(at, limit_));
}

void TrackFile::Reserve(std::size_t n)
{
    if (capacity_ >= n)
        return;
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (len_ > pos_)
        std::memcpy(bigger.get(), buffer_.get() + pos_, len_ - pos_);
    buffer_ = std::move(bigger);
    capacity_ = n;
    start_ += pos_;
    len_ -= pos_;
    pos_ = 0;
}

// One read from the source. Returns false at the end of the data or on an error, and remembers
// which: both then read as the end of the file, so reading on costs no further system calls.
bool TrackFile::TakeFromSource(std::uint8_t* dst, std::size_t n, std::size_t& got)
{
    got = 0;
    if (!source_ || error_ != 0 || taken_ >= end_)
        return false;
    const std::ptrdiff_t r = source_->Read(dst, n);
    if (r <= 0) {
        if (r < 0)
            error_ = static_cast<int>(-r);
        end_ = taken_;
        return false;
    }
    got = static_cast<std::size_t>(r);
    taken_ += got;
    return true;
}

// Reads and drops the bytes between where the source stands and offset; the buffer is empty.
bool TrackFile::DiscardUpTo(std::uint64_t offset)
{
    while (taken_ < offset) {
        Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, offset - taken_)));
        std::size_t got;
        if (!TakeFromSource(buffer_.get(),
                            static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, offset - taken_)), got))
            return false;
    }
    return taken_ == offset;
}

// Refills the buffer from the current offset. Returns false at the end of the file, at the limit
// or on a read error: all three read as the end of the file.
bool TrackFile::Fill()
{
    start_ = Offset();
    pos_ = len_ = 0;
    if (start_ >= limit_ || start_ >= end_ || !DiscardUpTo(start_))
        return false;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, limit_ - start_));
    Reserve(want);
    return TakeFromSource(buffer_.get(), want, len_);
}

std::uint8_t TrackFile::ReadByteSlow()
{
    std::uint8_t byte;
    ReadSlow(&byte, 1);
    return byte;
}

void TrackFile::ReadSlow(std::uint8_t* dst, std::size_t n)
{
    while (n > 0) {
        if (pos_ == len_ && !Fill()) {
            std::memset(dst, kEndByte, n);
            start_ += n;
            return;
        }
        const std::size_t take = std::min(n, len_ - pos_);
        std::memcpy(dst, buffer_.get() + pos_, take);
        pos_ += take;
        dst += take;
        n -= take;
    }
}

std::size_t TrackFile::ReadLine(char* dst, std::size_t k)
{
    std::size_t copied = 0;
    while (copied < k) {
        if (pos_ == len_ && !Fill())
            break;
        const auto c = static_cast<char>(buffer_[pos_++]);
        dst[copied++] = c;
        if (c == '\n')
            break;
    }
    return copied;
}

Result<TrackFile> OpenTrackFile(const std::string& path)
{
    if (path.empty())
        return Fail(SystemReason(ENOENT));
    // Checking before opening spares devices the side effects an open can have; checking again
    // on the open descriptor closes the race with a file swapped in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Fail(SystemReason(errno));
    if (!S_ISREG(st.st_mode))
        return Fail(NotRegularReason(st.st_mode));
    // O_NONBLOCK keeps a FIFO with no writer from hanging the open should one be swapped in.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Fail(SystemReason(errno));
    auto source = std::make_unique<FdSource>(fd, true);
    if (::fstat(fd, &st) != 0)
        return Fail(SystemReason(errno));
    if (!S_ISREG(st.st_mode))
        return Fail(NotRegularReason(st.st_mode));
    TrackFile file(std::move(source));
    file.SetIdentity(IdentityOf(st));
    return file;
}

TrackFile OpenStandardInput() { return TrackFile(std::make_unique<FdSource>(STDIN_FILENO, false)); }

void CloseTrackFile(TrackFile& file) noexcept { file.Close(); }

std::string SystemReason(int error)
{
    // strerror would follow LC_MESSAGES, which the window sets; the reason is shown next to
    // the program's own texts and in logs, so it is the same everywhere.
    const char* text = ::strerrordesc_np(error);
    return text ? text : "Unknown error " + std::to_string(error);
}

}  // namespace zelm::track
