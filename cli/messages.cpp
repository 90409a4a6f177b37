#include "cli/messages.h"

#include <clocale>
#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZELM_LOCALEDIR
#define ZELM_LOCALEDIR "/usr/share/locale"
#endif

namespace zelm::cli {
namespace {

// <prefix>/share/locale for the program at <prefix>/bin/zelm-list, when that folder exists.
std::string LocaleDirBesideProgram()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string dir(path, static_cast<std::size_t>(n));
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return {};
    dir.resize(slash);
    dir += "/../share/locale";
    struct stat info {};
    return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? dir : std::string();
}

}  // namespace

void InitMessages()
{
    // Not LC_ALL: LC_NUMERIC and the rest stay "C", so no number can change with the locale.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    const std::string beside = LocaleDirBesideProgram();
    ::bindtextdomain("zelm", beside.empty() ? ZELM_LOCALEDIR : beside.c_str());
    ::bind_textdomain_codeset("zelm", "UTF-8");
    ::textdomain("zelm");
}

std::string WithCount(const char* message, unsigned count)
{
    std::string text(message);
    const std::size_t at = text.find("%u");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(count));
    return text;
}

}  // namespace zelm::cli
