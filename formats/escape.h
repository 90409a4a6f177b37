// Text escaped for the document formats: XML character data and attributes, JSON strings, CSV fields.
#pragma once

#include <string>
#include <string_view>

namespace zelm::formats {

// UTF-8 text fit for XML 1.0 character data or a quoted attribute: & < > " ' written as
// references; characters XML 1.0 forbids (C0 controls but tab, line feed and carriage return;
// U+FFFE, U+FFFF) and bytes that are not valid UTF-8 replaced by U+FFFD, so no input can make
// the document ill-formed. Carriage return, tab and line feed become character references so that
// they survive attribute and line-end normalisation.
std::string XmlEscaped(std::string_view utf8);

// A JSON string literal, quotes included: " and \ escaped, control characters as \n, \t or
// \u00XX, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string JsonQuoted(std::string_view utf8);

// UTF-8 text fit for a plain text file that a terminal may show (`cat x.csv`): every control
// character but tab (C0, DEL, C1) and every byte that is not valid UTF-8 replaced by U+FFFD, so
// that no name can move the cursor, recolour the terminal or write its clipboard.
std::string PlainText(std::string_view utf8);

// One CSV field as RFC 4180 wants it, its text made PlainText() first: quoted, with inner quotes doubled, when it holds a comma, a
// quote, a carriage return or a line feed (or starts or ends with a space, which some readers trim);
// as is otherwise.
std::string CsvField(std::string_view text);

}  // namespace zelm::formats
