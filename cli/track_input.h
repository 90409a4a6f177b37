// zelm-list's inputs as tracks: files, standard input, and FIFOs and pipes.
#pragma once

#include <string>

#include "track/track.h"

namespace zelm::cli {

// Reads the input `path`: "-" is standard input; a FIFO or a pipe (a shell's <(...), named
// /dev/fd/N) is read as it comes, as standard input is, when it has a writer (a FIFO with none is
// said at once, never waited on); anything else as a track file must be (a regular file). A track file claims at most 65,535 records and
// nothing past them is read, so no input costs more than that however much it sends.
track::Track ReadInput(const std::string& path);

// The same, handing the records to `receiver` as they are read (track::StreamTrack).
track::Track StreamInput(const std::string& path, track::TrackReceiver& receiver);

}  // namespace zelm::cli
