// Standard output as a text sink: converted, made safe for a terminal, written.
#pragma once

#include <string>
#include <string_view>

#include "track/cp932.h"
#include "cli/fd_writer.h"
#include "formats/format_registry.h"
#include "formats/text_sink.h"

namespace zelm::cli {

// A text encoding of the output: what a format writes, and what reaches the descriptor.
using Encoding = formats::TextEncoding;

// A TextSink that drains into a descriptor through one reused buffer. Each piece is converted by
// the run's one converter when asked, and when the descriptor is a terminal, control characters
// other than line feed and tab are shown escaped; into a pipe or a file the bytes stay exact.
class FdSink final : public formats::TextSink {
public:
    // Drains into fd (owned by the caller) text written in `written` and shown in `shown`;
    // `terminal` turns the escapes on.
    FdSink(int fd, Encoding written, Encoding shown, bool terminal, track::Cp932Converter& converter);
    ~FdSink() override;

    // The errno of the first failed write, or 0.
    int Error() const { return writer_.Error(); }

protected:
    bool Drain(std::string_view piece) override;

private:
    // Writes text in the encoding shown, escaped for a terminal when it is one.
    bool Show(std::string_view bytes);

    FdWriter writer_;
    Encoding written_;
    Encoding shown_;
    bool terminal_;
    track::Cp932Converter& converter_;
    std::string converted_;  // reused for every piece that needs converting
    std::string escaped_;    // reused for every piece that needs escaping
};

}  // namespace zelm::cli
