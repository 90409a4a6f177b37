// The window program's command line:
// `zelm [--help] [--version] [--map=ID] [--datum=wgs84|tokyo] [--near=LAT,LON[,METRES]] [--] [FILE...]`.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::ui {

// What the command line asks for.
struct CommandLine {
    // What to do.
    enum class Action {
        Run,         // open the window and load `files` in order
        Help,        // print the help and exit 0
        Version,     // print the version and exit 0
        UsageError,  // print `error` and the usage line on stderr and exit 2
    };

    Action action = Action::Run;
    std::vector<std::string> files;  // the file arguments' bytes, unchanged
    std::string error;               // UsageError: what was wrong
    std::optional<std::string> map;  // --map=ID: the base map for this run (not remembered)
    std::optional<bool> tokyoDatum;  // --datum=tokyo (true) or wgs84 (false), for this run
    // --near=LAT,LON[,METRES]: the map opens searching for the tracks that pass there
    // (latitude, longitude in degrees, metres; 100 m when not given).
    std::optional<std::array<double, 3>> near;

    // Reads the arguments after the program's name. --help wins over --version, and both over an
    // unknown option, so they work whatever else is given; after `--` every argument is a file.
    static CommandLine Parse(const std::vector<std::string_view>& args);

    // Parse on a main()'s arguments.
    static CommandLine Parse(int argc, const char* const* argv);
};

// How many of main()'s arguments (the program's name included) Qt may be shown: those before
// `--`. Qt takes its own options (-style, -platform...) from wherever they stand, so the file names
// after `--` are kept from it.
int QtArgumentCount(int argc, const char* const* argv);

// The text of `zelm --help`.
std::string_view HelpText();

// The text of `zelm --version`.
std::string_view VersionText();

// The usage line printed after a usage error.
std::string_view UsageText();

// Why no window can be opened here, or empty when a display is there to open it on. The window
// system's plugin aborts the process when it finds none, so this is asked before it is loaded.
// qtPlatformArg: whether the arguments name a platform (-platform) themselves.
std::string NoDisplayReason(bool qtPlatformArg);

}  // namespace zelm::ui
