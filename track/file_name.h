// File names as their owners read them. A name is bytes: UTF-8 on today's systems, but memory
// cards written by old Japanese machines hold names in Shift-JIS (code page 932).
#pragma once

#include <string>
#include <string_view>

namespace zelm::track {

// The text of a path: each '/'-separated part that is valid UTF-8 as it is, any other decoded
// from code page 932, and a byte that starts no character in either written as \xNN. Always valid
// UTF-8; for names in documents and data (the name a track takes from its file, the summary).
// Only for showing: the bytes themselves are what opens the file.
std::string FileNameText(std::string_view bytes);

// The same text as text::Printable() shows it, for labels and messages: control characters
// escaped and a backslash doubled, so that no name can pass for another.
std::string PrintableFileName(std::string_view bytes);

// The last part of a path without a ".trc" (or ".TRC") suffix, as bytes: the name a file gives a
// track or an output made from it; "stdin" for "-". Trailing slashes are ignored; "/" stays "/".
std::string_view TrackFileStem(std::string_view path);

}  // namespace zelm::track
