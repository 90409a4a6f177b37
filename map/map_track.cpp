#include "map_track.h"

#include "cp932.h"
#include "map_track_builder.h"
#include "track_file.h"
#include "track_reader.h"

namespace zelm::map {

std::string MapTrackName(const std::string& cp932DataName, const std::string& path)
{
    std::string name = Cp932ToUtf8(cp932DataName);
    // Loggers pad the name with spaces and some end it with a line feed; neither is part of it.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    if (!name.empty())
        return name;
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<MapTrack> ReadMapTrack(const std::string& path, const geo::DatumShift* shift)
{
    std::optional<TrackFile> file = OpenTrackFile(path);
    if (!file)
        return std::nullopt;
    const TrackHeader header = ReadTrackHeader(*file);
    if (!header.signatureMatches)
        return std::nullopt;

    geo::TrackShape shape(shift);
    MapTrackBuilder builder(MapTrackName(header.dataName, path));
    for (std::uint32_t i = 0; i < header.pointCount; ++i)
        builder.Add(shape.Place(ReadTrackPoint(*file)));
    return builder.Finish(shape.Stats());
}

}  // namespace zelm::map
