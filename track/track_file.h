// An open track file and the byte-level reads the format is defined by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "track/byte_source.h"
#include "track/file_identity.h"

namespace zelm::track {

// A track file opened for raw byte reading; closes itself when it goes out of scope.
//
// Reads never go past the limit set by LimitTo(), so a huge file or an endless pipe costs no more
// than its header claims. A read at or past the end of the data yields 0xFF for every missing byte;
// so does every read after a read error, which Error() then reports. All moves go forward, so a
// pipe reads as well as a file.
class TrackFile {
public:
    // The value every byte read yields at or past the end of the file.
    static constexpr std::uint8_t kEndByte = 0xFF;

    // Reads from source, which the file owns; nothing may be read past offset 144 until LimitTo().
    explicit TrackFile(std::unique_ptr<ByteSource> source);
    TrackFile(TrackFile&& other) noexcept;
    TrackFile& operator=(TrackFile&& other) noexcept;
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;
    ~TrackFile();

    // Returns the next byte and advances by one; kEndByte at or past the end.
    std::uint8_t ReadByte()
    {
        if (pos_ < len_)
            return buffer_[pos_++];
        return ReadByteSlow();
    }

    // Reads n bytes into dst, kEndByte standing in for each missing one.
    void Read(std::uint8_t* dst, std::size_t n)
    {
        if (len_ - pos_ >= n) {
            std::memcpy(dst, buffer_.get() + pos_, n);
            pos_ += n;
            return;
        }
        ReadSlow(dst, n);
    }

    // Copies bytes until k are copied or a line feed (kept) is copied, stopping early at the end
    // of the file; returns how many were copied.
    std::size_t ReadLine(char* dst, std::size_t k);

    // Moves the read position n bytes forward.
    void Skip(std::uint64_t n);

    // Moves the read position to an absolute offset at or after the bytes already read: the
    // source cannot give bytes back, so an offset behind them reads as the end of the file.
    void SeekTo(std::uint64_t offset);

    // Never reads at or past this offset; bytes there read as if the file ended.
    void LimitTo(std::uint64_t end);

    // Takes from the source every byte before the read position (never past the limit), so that a
    // pipe is left where the track ends for whatever reads it next.
    void Settle();

    // The errno value of the first read error, or 0. Bytes from there on read as kEndByte.
    int Error() const { return error_; }

    // Whether the data ended before the limit (a file shorter than its header claims).
    bool EndsBeforeLimit() const { return end_ < limit_; }

    // Where the data ended, once a read has found its end; UINT64_MAX before that.
    std::uint64_t DataEnd() const { return end_; }

    // Closes the file; later reads behave as at the end of the file.
    void Close() noexcept;

    // Whether the file is still open.
    bool IsOpen() const { return source_ != nullptr; }

    // A regular file opened by OpenTrackFile: its identity when it was opened. Nothing for a pipe,
    // standard input or a test's source.
    const std::optional<FileIdentity>& Identity() const { return identity_; }
    void SetIdentity(const FileIdentity& identity) { identity_ = identity; }

private:
    std::uint8_t ReadByteSlow();
    void ReadSlow(std::uint8_t* dst, std::size_t n);
    std::uint64_t Offset() const { return start_ + pos_; }
    bool Fill();
    bool TakeFromSource(std::uint8_t* dst, std::size_t n, std::size_t& got);
    bool DiscardUpTo(std::uint64_t offset);
    void Reserve(std::size_t n);

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::uint64_t start_ = 0;  // file offset of buffer_[0]
    std::size_t pos_ = 0;      // read position inside the buffer
    std::size_t len_ = 0;      // valid bytes in the buffer
    std::uint64_t taken_ = 0;  // bytes taken from the source so far: where it stands
    std::uint64_t limit_;      // nothing at or past this offset is read
    std::uint64_t end_ = UINT64_MAX;  // where the data ended, once a read has found it
    int error_ = 0;
    std::optional<FileIdentity> identity_;
};

// Opens a regular file for reading. Fails, without blocking, for a missing or unreadable file, a
// directory, a FIFO, a socket, a device and an empty path, with the reason in English
// ("Permission denied", "Is a directory", ...).
Result<TrackFile> OpenTrackFile(const std::string& path);

// Reads standard input (a pipe, a terminal or a redirected file) as a track file. The descriptor
// stays open when the file closes.
TrackFile OpenStandardInput();

// Closes a file opened by OpenTrackFile.
void CloseTrackFile(TrackFile& file) noexcept;

// The system's description of an errno value in English, whatever the locale.
std::string SystemReason(int error);

}  // namespace zelm::track
