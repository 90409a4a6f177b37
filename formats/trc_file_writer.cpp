/*
 * Writes each track's stored file bytes whole when the track begins; the other calls write
 * nothing.
 */
#include "formats/trc_file_writer.h"

#include "track/trc_writer.h"

namespace zelm::formats {

void TrcFileWriter::BeginTrack(const TrackInfo& info)
{
    if (const Result<std::string> bytes = track::TrcBytes(*info.track))
        out_.Write(*bytes);
}

}  // namespace zelm::formats
