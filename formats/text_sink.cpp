/*
 * Implements the sink's buffering: Write, Put and Room fill one fixed buffer, and Flush hands what
 * is buffered to the subclass's Drain, latching the first failure so that no later drain is
 * attempted.
 */
#include "formats/text_sink.h"

#include <algorithm>
#include <cstring>

namespace zelm::formats {

// A capacity of 0 is raised to 1, so Put always finds at least one free byte after a Flush.
TextSink::TextSink(std::size_t capacity)
    : buffer_(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(capacity, 1))),
      capacity_(std::max<std::size_t>(capacity, 1))
{
}

TextSink::~TextSink() = default;

void TextSink::Write(std::string_view bytes)
{
    if (capacity_ - used_ < bytes.size()) {
        Flush();
        if (bytes.size() > capacity_) {
            // Larger than the whole buffer: handed on as a piece of its own, never split.
            if (!failed_ && !Drain(bytes))
                failed_ = true;
            return;
        }
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

bool TextSink::Flush()
{
    if (used_ > 0) {
        if (!failed_ && !Drain(std::string_view(buffer_.get(), used_)))
            failed_ = true;
        // The buffer is emptied even when the drain fails, so writes after a failure still find
        // room and are simply dropped.
        used_ = 0;
    }
    return !failed_;
}

StringSink::~StringSink() = default;

bool StringSink::Drain(std::string_view piece)
{
    text_.append(piece);
    return true;
}

}  // namespace zelm::formats
