// Showing untrusted text safely in a terminal or a label.
#pragma once

#include <string>
#include <string_view>

namespace zelm::text {

// Returns UTF-8 text with every C0 control and DEL written as \xNN (\n, \t and \r for those three),
// every C1 control as \u00NN, every bidirectional embedding, override or isolate (U+202A to
// U+202E, U+2066 to U+2069) as \u20NN, a backslash doubled, and every byte that is not part of valid UTF-8
// written as \xNN.
std::string Printable(std::string_view utf8);

// Appends text bound for a terminal to out, escaped as Printable() escapes it except that line
// feeds, tabs and backslashes stay as they are: the text keeps its lines, and a data name can
// neither move the cursor nor send the terminal commands (a screen clear, a clipboard write).
void AppendTerminalSafe(std::string& out, std::string_view utf8);

// The same for code page 932 text: C0 controls other than line feed and tab, and DEL, escaped.
// Double-byte characters pass whole; their trail bytes are never controls.
void AppendTerminalSafeCp932(std::string& out, std::string_view cp932);

// Whether AppendTerminalSafe() would change the text (a quick test, to skip copying).
bool NeedsTerminalEscapes(std::string_view utf8);

// Whether AppendTerminalSafeCp932() would change the text.
bool NeedsTerminalEscapesCp932(std::string_view cp932);

}  // namespace zelm::text
