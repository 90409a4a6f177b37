#include "track/cp932.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace zelm::track {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Where the run of ASCII bytes that starts at i ends: eight bytes at a time while it can.
std::size_t AsciiRunEnd(std::string_view s, std::size_t i)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, sizeof word);
        if (word & kHighBits)
            break;
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    return i;
}

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Where the run of non-ASCII text that starts at j ends. In code page 932 a trail byte may be
// ASCII, so a lead byte takes the byte after it along.
std::size_t Cp932RunEnd(std::string_view s, std::size_t j)
{
    std::size_t k = j;
    while (k < s.size() && static_cast<unsigned char>(s[k]) >= 0x80)
        k += IsLeadByte(static_cast<unsigned char>(s[k])) ? 2 : 1;
    return std::min(k, s.size());
}

std::size_t Utf8RunEnd(std::string_view s, std::size_t j)
{
    std::size_t k = j;
    while (k < s.size() && static_cast<unsigned char>(s[k]) >= 0x80)
        ++k;
    return k;
}

// Bytes to skip past an unconvertible code page 932 sequence: a lead byte with its trail when the
// pair is well-formed but unmapped, so that a valid ASCII trail is not read as a character later.
std::size_t Cp932Skip(const char* in, std::size_t left)
{
    const auto c = static_cast<unsigned char>(in[0]);
    if (IsLeadByte(c) && left >= 2) {
        const auto t = static_cast<unsigned char>(in[1]);
        if (t >= 0x40 && t <= 0xFC && t != 0x7F)
            return 2;
    }
    return 1;
}

// Bytes to skip past an unconvertible UTF-8 sequence: a whole character when it is well-formed
// (one code page 932 lacks), else the one bad byte.
std::size_t Utf8Skip(const char* in, std::size_t left)
{
    const auto c = static_cast<unsigned char>(in[0]);
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len > left)
        return 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(in[k]) & 0xC0) != 0x80)
            return 1;
    }
    return len;
}

}  // namespace

// One iconv descriptor, opened on first use; when iconv cannot open it, every byte it is given
// becomes the replacement.
class Cp932Converter::Descriptor {
public:
    Descriptor(const char* to, const char* from, std::string_view replacement, std::size_t growth,
               std::size_t (*skip)(const char*, std::size_t))
        : cd_(iconv_open(to, from)), replacement_(replacement), growth_(growth), skip_(skip)
    {
    }
    ~Descriptor()
    {
        if (Usable())
            iconv_close(cd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // Converts a run of non-ASCII text; what it cannot convert becomes the replacement.
    void Append(std::string& out, std::string_view run)
    {
        if (!Usable()) {
            for (std::size_t i = 0; i < run.size(); ++i)
                out.append(replacement_);
            return;
        }
        char* in = const_cast<char*>(run.data());  // iconv's signature is not const-correct
        std::size_t inLeft = run.size();
        while (inLeft > 0) {
            const std::size_t at = out.size();
            const std::size_t room = inLeft * growth_;
            out.resize(at + room);
            char* dst = out.data() + at;
            std::size_t outLeft = room;
            const std::size_t rc = iconv(cd_, &in, &inLeft, &dst, &outLeft);
            out.resize(static_cast<std::size_t>(dst - out.data()));
            if (rc != static_cast<std::size_t>(-1))
                break;
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: replace what cannot be converted and go on after it.
            out.append(replacement_);
            const std::size_t skip = skip_(in, inLeft);
            in += skip;
            inLeft -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    bool Usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    iconv_t cd_;
    std::string_view replacement_;
    std::size_t growth_;  // most output bytes one input byte can give
    std::size_t (*skip_)(const char*, std::size_t);
};

Cp932Converter::Cp932Converter() = default;
Cp932Converter::~Cp932Converter() = default;

void Cp932Converter::AppendUtf8(std::string& out, std::string_view cp932)
{
    out.reserve(out.size() + cp932.size());
    std::size_t i = 0;
    while (i < cp932.size()) {
        const std::size_t j = AsciiRunEnd(cp932, i);
        out.append(cp932.substr(i, j - i));
        if (j == cp932.size())
            break;
        const std::size_t k = Cp932RunEnd(cp932, j);
        if (!toUtf8_)  // a double-byte character never takes more than 3 UTF-8 bytes
            toUtf8_ = std::make_unique<Descriptor>("UTF-8", "CP932", kReplacement, 3, Cp932Skip);
        toUtf8_->Append(out, cp932.substr(j, k - j));
        i = k;
    }
}

void Cp932Converter::AppendCp932(std::string& out, std::string_view utf8)
{
    out.reserve(out.size() + utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t j = AsciiRunEnd(utf8, i);
        out.append(utf8.substr(i, j - i));
        if (j == utf8.size())
            break;
        const std::size_t k = Utf8RunEnd(utf8, j);
        if (!toCp932_)  // never more bytes than the UTF-8 had
            toCp932_ = std::make_unique<Descriptor>("CP932", "UTF-8", "?", 1, Utf8Skip);
        toCp932_->Append(out, utf8.substr(j, k - j));
        i = k;
    }
}

void AppendCp932AsUtf8(std::string& out, std::string_view cp932)
{
    Cp932Converter converter;
    converter.AppendUtf8(out, cp932);
}

std::string Cp932ToUtf8(std::string_view cp932)
{
    std::string out;
    AppendCp932AsUtf8(out, cp932);
    return out;
}

}  // namespace zelm::track
