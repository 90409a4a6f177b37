// A reused output buffer that formats write into and a subclass drains.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zelm::formats {

// Buffers text and hands it on in pieces of at most its capacity (a single Write() larger than
// that goes on whole, as a piece of its own).
//
// A piece never splits one Write() or one Room()/Commit() pair, so a writer that writes whole
// characters (or whole entries) per call gets them drained whole: a converter behind Drain() never
// sees half a double-byte character.
class TextSink {
public:
    // Room for `capacity` bytes; tens of KiB keep a large track out of memory.
    explicit TextSink(std::size_t capacity = 64 * 1024);
    virtual ~TextSink();
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    // Appends bytes, draining the buffer first when they do not fit.
    void Write(std::string_view bytes);

    // Appends one byte.
    void Put(char c)
    {
        if (used_ == capacity_)
            Flush();
        buffer_[used_++] = c;
    }

    // Returns room for n bytes (n at most the capacity) at the end of the buffer, draining first
    // when needed; Commit(k) then keeps the k bytes (k <= n) written there.
    char* Room(std::size_t n)
    {
        if (capacity_ - used_ < n)
            Flush();
        return buffer_.get() + used_;
    }
    void Commit(std::size_t k) { used_ += k; }

    // Drains what is buffered; returns false once any drain has failed.
    bool Flush();

    // Whether a drain has failed; later writes are then dropped.
    bool Failed() const { return failed_; }

protected:
    // Takes one piece of buffered text; returns false on failure.
    virtual bool Drain(std::string_view piece) = 0;

private:
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

// A sink that keeps everything it is given, for tests and for small documents.
class StringSink : public TextSink {
public:
    using TextSink::TextSink;
    ~StringSink() override;

    // Everything written so far (after a Flush()).
    const std::string& Text() const { return text_; }

protected:
    bool Drain(std::string_view piece) override;

private:
    std::string text_;
};

}  // namespace zelm::formats
