#include "ui/command_line.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zelm::ui {
namespace {

constexpr std::string_view kUsage = "usage: zelm [--help] [--version] [--map=ID] [--datum=wgs84|tokyo] [--near=LAT,LON[,METRES]]\n            [--] [FILE...]\n";

constexpr std::string_view kHelp =
    "usage: zelm [--help] [--version] [--map=ID] [--datum=wgs84|tokyo] [--near=LAT,LON[,METRES]]\n            [--] [FILE...]\n"
    "Show ZELM track files (.trc) in a window: a header block, then one line per point in\n"
    "degrees, minutes, seconds and tenths. Each FILE is loaded in order once the window shows,\n"
    "as if chosen with 読込 (Ctrl+L); files dropped on the window load the same way. A FILE that\n"
    "is a folder opens the track map (軌跡図) with every track file under it, without listings.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --map=ID   the base map under the tracks for this run (a map source's id, or none)\n"
    "  --datum=wgs84|tokyo\n"
    "             the datum the tracks were recorded in, for this run (tokyo: converted to\n"
    "             WGS84 with PROJ, as zelm-list --datum=tokyo)\n"
    "  --near=LAT,LON[,METRES]\n"
    "             open the track map searching for the tracks that pass within METRES\n"
    "             (default 100) of the place, as zelm-list --near does\n"
    "  --         end of options: every argument after it is a FILE\n"
    "\n"
    "Qt's own options (-platform, -display, -style, ...) are accepted as well.\n"
    "Exit status: 0 when the window was closed, 1 when it could not be opened, 2 for a usage error.\n";

constexpr std::string_view kVersion = "zelm (ZELM) 0.1\n";

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// "LAT,LON[,METRES]" in decimal degrees (north and east) and metres.
std::optional<std::array<double, 3>> ParseNear(std::string_view text)
{
    std::array<double, 3> v{0, 0, 100};
    std::size_t n = 0;
    while (n < 3) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v[n]);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v[n]))
            return std::nullopt;
        ++n;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
        if (n == 3)
            return std::nullopt;
    }
    if (n < 2 || std::abs(v[0]) > 90 || std::abs(v[1]) > 180 || v[2] < 0)
        return std::nullopt;
    return v;
}

}  // namespace

CommandLine CommandLine::Parse(const std::vector<std::string_view>& args)
{
    CommandLine line;
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    for (const std::string_view arg : args) {
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            line.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg.starts_with("--map=") && arg.size() > 6) {
            line.map = std::string(arg.substr(6));
        } else if (arg == "--datum=wgs84" || arg == "--datum=tokyo") {
            line.tokyoDatum = arg == "--datum=tokyo";
        } else if (arg.starts_with("--near=")) {
            line.near = ParseNear(arg.substr(7));
            if (!line.near && line.error.empty())
                line.error = "malformed place '" + std::string(arg.substr(7)) + "' (LAT,LON[,METRES] in decimal degrees)";
        } else if (line.error.empty()) {
            line.error = "unknown option '" + std::string(arg) + "'";
        }
    }
    if (help)
        line.action = Action::Help;
    else if (version)
        line.action = Action::Version;
    else if (!line.error.empty())
        line.action = Action::UsageError;
    if (line.action != Action::Run)
        line.files.clear();
    if (line.action != Action::UsageError)
        line.error.clear();
    return line;
}

CommandLine CommandLine::Parse(int argc, const char* const* argv)
{
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return Parse(args);
}

int QtArgumentCount(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--")
            return i;
    }
    return argc;
}

std::string_view HelpText() { return kHelp; }

std::string_view VersionText() { return kVersion; }

std::string_view UsageText() { return kUsage; }

std::string NoDisplayReason(bool qtPlatformArg)
{
    if (qtPlatformArg || IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"))
        return {};
    return "no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

}  // namespace zelm::ui
