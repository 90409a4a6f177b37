// The zelm-list command: track file listings on standard output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/list_options.h"
#include "track/track.h"

namespace zelm::cli {

// Exit status: every file was listed.
inline constexpr int kExitListed = 0;
// Exit status: some file could not be listed, or the output could not be written.
inline constexpr int kExitFailed = 1;
// Exit status: the command line was wrong.
inline constexpr int kExitUsage = 2;

// Which of the standard descriptors the program was started without.
struct StandardStreams {
    bool inputClosed = false;
    bool outputClosed = false;
};

// Notes which of descriptors 0, 1 and 2 are closed and opens /dev/null in their place, so that no
// file opened later can take one of them. Call first thing in main().
StandardStreams GuardStandardStreams();

// Runs zelm-list with its command line, writing to descriptors 1 and 2; returns the exit status.
// A file named "-" with standard input closed is a failure, not an empty file.
int RunListCommand(int argc, char** argv, const StandardStreams& streams = {});

// One input read ahead (by zelm-maps, which fetches heights for it), with its heights by record:
// NaN where there is none.
struct PreparedTrack {
    std::string path;
    track::Track track;
    std::vector<double> heights;
};

// The track of the n-th of options.files with its heights, asked for once each, in order: a run
// holds one track at a time, however many it writes.
using PreparedTracks = std::function<PreparedTrack(std::size_t n)>;

// Converts options.files, read by `tracks` (one per file, in order), into one document on standard
// output as RunListCommand would, with the heights when options.elevation is set; returns the exit
// status.
int RunPreparedConversion(const ListOptions& options, const PreparedTracks& tracks);

// Reads options.files and makes the edits options.edits asks for, saying on standard error what
// zelm-list says of them; the tracks in the order they are written, or nullopt when nothing is to
// be written. `status` becomes kExitFailed when an input was left out.
std::optional<std::vector<track::Track>> ReadAndEdit(const ListOptions& options, int& status);

// The command line zelm-list hands zelm-maps for heights (after the helper's own path and
// "--heights"): the options that shape the document, "--" and the files.
std::vector<std::string> HeightsArguments(const ListOptions& options, const std::vector<std::string>& files);

}  // namespace zelm::cli
