// The zelm-list command: track file listings on standard output.
#pragma once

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

}  // namespace zelm::cli
