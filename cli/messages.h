// zelm-list's messages in the user's language, through gettext (libintl is part of glibc).
//
// Only messages are translated: help, usage errors and warnings. The listing's fixed Japanese
// texts and the file status texts are data and come out the same in every locale, and numbers
// never follow the locale (LC_NUMERIC stays "C").
#pragma once

#include <libintl.h>

#include <string>

namespace zelm::cli {

// Takes LC_MESSAGES and LC_CTYPE from the environment, and finds the "zelm" catalogue: in
// share/locale beside the program's bin folder when there is one (the build tree, or any
// install prefix), else in the configured locale folder. Messages are UTF-8 in every locale,
// as the listing is. Called once, first thing in main().
void InitMessages();

// A translated message with one "%u" for a count, the count written in.
std::string WithCount(const char* message, unsigned count);

}  // namespace zelm::cli

// A message, translated; also the mark xgettext looks for.
#define _(text) ::dgettext("zelm", text)
// A message with a count, in the plural form the user's language takes for n.
#define P_(one, many, n) ::dngettext("zelm", one, many, n)

// A message marked for translation where it is defined, translated with _() where it is used.
#define N_(text) text
