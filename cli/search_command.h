// zelm-list's inputs when they hold folders or a filter picks among them: folders walked for
// track files, and the filters answered from the archive's catalogue.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::cli {

struct ListOptions;

// What comes of the inputs: the files to convert, or, when only the matching paths were asked
// for, the exit status once they are printed.
struct ResolvedInputs {
    std::vector<std::string> files;
    int status = 0;     // 1 when an input could not be read
    bool done = false;  // the paths were printed: nothing more to do
};

// How the search speaks: a line about the run, a line about one file.
struct SearchVoice {
    std::function<void(std::string_view)> say;
    std::function<void(const std::string&, std::string_view)> sayAbout;
};

// Whether the inputs need resolving (a folder among them, or a filter).
bool NeedsResolving(const ListOptions& options);

// Walks the folders and, with a filter, searches the catalogue
// ($XDG_CACHE_HOME/zelm/catalogue.sqlite), brought up to date first. Matching paths are printed
// to standard output one a line when options.PathsOnly().
ResolvedInputs ResolveInputs(const ListOptions& options, const SearchVoice& voice);

}  // namespace zelm::cli
