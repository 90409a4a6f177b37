// Every output format in one table: the command line, its help, the writer factory, the fuzzer and
// the tests all read it, so a new format is one writer, one row and its tests.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "formats/text_sink.h"
#include "formats/track_writer.h"

namespace zelm::formats {

// The bytes a writer produces.
enum class TextEncoding {
    Utf8,   // every format for other programs
    Cp932,  // the listing: the window's own Shift-JIS bytes
    Binary, // a picture file's bytes, written by zelm-maps (no text at all)
};

// One output format.
struct OutputFormat {
    std::string_view name;       // the value of --format
    std::string_view help;       // what it writes, for --help: one or more lines of at most 64 columns
    std::string_view example;    // a command line that uses it, for --help and the manual
    std::string_view extension;  // a file name's suffix for it, without the dot
    TextEncoding written;        // what the writer writes
    bool takesEncoding;          // --encoding applies (the text may also be shown as CP932)
    bool takesDatum;             // --datum and --utc-offset apply (it places the points)
    bool takesSize;              // --size applies (a picture)
    bool takesMap;               // --map applies: a picture drawn over a base map (by zelm-maps)
    FormatNeeds needs;           // what the writer needs done before and while it writes
    // A writer into out; nullptr for a format only zelm-maps writes, since it needs Qt to draw
    // (zelm-list itself stays free of Qt, for its start-up cost and memory).
    std::unique_ptr<TrackWriter> (*make)(TextSink& out);
    // Its name in the map window's export and Save As; empty: the window does not offer it.
    std::string_view windowTitle;
};

// Every format, the default (the listing) first.
std::span<const OutputFormat> OutputFormats();

// The format named name; nullptr when there is none.
const OutputFormat* FindOutputFormat(std::string_view name);

// The format written when none is asked for.
const OutputFormat& DefaultOutputFormat();

}  // namespace zelm::formats
