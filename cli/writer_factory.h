// The writer of each output format.
#pragma once

#include <memory>

#include "cli/list_options.h"
#include "formats/track_writer.h"

namespace zelm::cli {

// A writer of `format` into out.
std::unique_ptr<formats::TrackWriter> MakeWriter(Format format, formats::TextSink& out);

// The encoding a format writes in: Shift-JIS for the listing, UTF-8 for every other.
Encoding WrittenEncoding(Format format);

}  // namespace zelm::cli
