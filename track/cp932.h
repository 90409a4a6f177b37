// Converting between Shift-JIS (code page 932) and UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zelm::track {

// Converts text with iconv descriptors opened on first need and kept for every later call, so a
// run that converts many pieces opens each direction once. ASCII, the same in both encodings, is
// copied straight without iconv. Conversions never fail.
class Cp932Converter {
public:
    Cp932Converter();
    ~Cp932Converter();
    Cp932Converter(const Cp932Converter&) = delete;
    Cp932Converter& operator=(const Cp932Converter&) = delete;

    // Appends the UTF-8 of cp932 to out (Microsoft's mapping: 0x5C is a backslash, NEC and IBM
    // extensions included). An invalid or truncated sequence becomes U+FFFD.
    void AppendUtf8(std::string& out, std::string_view cp932);

    // Appends the code page 932 bytes of utf8 to out. A character code page 932 lacks, or a byte
    // that is not valid UTF-8, becomes '?'.
    void AppendCp932(std::string& out, std::string_view utf8);

private:
    class Descriptor;
    std::unique_ptr<Descriptor> toUtf8_;
    std::unique_ptr<Descriptor> toCp932_;
};

// Converts code page 932 bytes to UTF-8 as Cp932Converter::AppendUtf8 does.
std::string Cp932ToUtf8(std::string_view cp932);

// Appends the conversion of cp932 to out.
void AppendCp932AsUtf8(std::string& out, std::string_view cp932);

}  // namespace zelm::track
