/*
 * Turns the window program's arguments into a CommandLine and supplies its help, version and usage
 * texts. Parse walks the arguments once, gathering files and keeping only the first error. It then
 * chooses the action by priority. The map, datum and near options go through zelm-list's parser.
 * QtArgumentCount and NoDisplayReason serve main() before Qt starts.
 */
#include "ui/command_line.h"

#include "base/version.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "cli/list_options.h"
#include "text/printable.h"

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

const std::string kVersionText = std::string("zelm (ZELM) ") + zelm::kVersion + "\n";

// A variable that is set but empty counts as unset.
bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

CommandLine CommandLine::Parse(const std::vector<std::string_view>& args)
{
    CommandLine line;
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    // --map, --datum and --near are read and checked by zelm-list's own code, so that the window
    // takes and refuses exactly what zelm-list does.
    cli::ListOptions shared;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // The part before '=', or the whole argument when it has none.
        const std::string_view name = arg.substr(0, arg.find('='));
        const bool isShared = arg.starts_with("--") &&
                              std::find(std::begin(cli::kSharedOptions), std::end(cli::kSharedOptions), name) !=
                                  std::end(cli::kSharedOptions);
        // This test comes first, so after "--" even another "--" or "--help" is a file, and a lone
        // "-" is always a file.
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            line.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (isShared) {
            std::string_view value;
            // The value is taken from after '=' ("--map=ID") or from the next argument, which is
            // then consumed ("--map ID"); "--map=" passes an empty value on.
            if (name.size() < arg.size()) {
                value = arg.substr(name.size() + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                // Only the first error is kept; continue skips parsing, since there is no value.
                if (line.error.empty())
                    line.error = "option '" + std::string(name) + "' needs a value";
                continue;
            }
            // Once there is an error, later shared options still consume their values but are no
            // longer checked.
            if (line.error.empty() && !cli::ParseSharedOption(name, value, shared))
                line.error = shared.error;
        } else if (line.error.empty()) {
            line.error = "unknown option '" + text::Printable(arg) + "'";
        }
    }
    line.map = shared.map;
    // A datum or place is set only when its option was given, so the optionals stay empty
    // otherwise.
    if (shared.datum)
        line.tokyoDatum = shared.datum == geo::Datum::Tokyo;
    // Stored in the order latitude, longitude, metres.
    if (shared.near)
        line.near = std::array<double, 3>{shared.near->place.latitude, shared.near->place.longitude, shared.near->metres};
    // Help wins over version, and both over an error.
    if (help)
        line.action = Action::Help;
    else if (version)
        line.action = Action::Version;
    else if (!line.error.empty())
        line.action = Action::UsageError;
    // Files are dropped unless the window runs, and the error is kept only for a usage error.
    if (line.action != Action::Run)
        line.files.clear();
    if (line.action != Action::UsageError)
        line.error.clear();
    return line;
}

CommandLine CommandLine::Parse(int argc, const char* const* argv)
{
    std::vector<std::string_view> args;
    // Starts at 1 to skip the program's name.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return Parse(args);
}

int QtArgumentCount(int argc, const char* const* argv)
{
    // The index of the first "--" is the count Qt may see: for "zelm -style x -- a.trc" it is 3.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--")
            return i;
    }
    return argc;
}

std::string_view HelpText() { return kHelp; }

std::string_view VersionText() { return kVersionText; }

std::string_view UsageText() { return kUsage; }

std::string NoDisplayReason(bool qtPlatformArg)
{
    // A platform named on the command line or in QT_QPA_PLATFORM counts as well as a display
    // variable, since the chosen platform may need no display.
    if (qtPlatformArg || IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"))
        return {};
    return "no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

}  // namespace zelm::ui
