#include "map/map_track.h"

#include <string_view>

#include "track/cp932.h"
#include "map/map_track_builder.h"
#include "track/track_reader.h"
#include "track/track_stream.h"

namespace zelm::map {

std::string MapTrackName(const std::string& cp932DataName, const std::string& path)
{
    std::string name = track::Cp932ToUtf8(cp932DataName);
    // Loggers pad the name with spaces (ASCII or ideographic) and some end it with a line feed;
    // none of that is part of it.
    constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    for (;;) {
        if (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        else if (std::string_view(name).ends_with(kIdeographicSpace))
            name.resize(name.size() - kIdeographicSpace.size());
        else
            break;
    }
    if (!name.empty())
        return name;
    std::string_view base = path;
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);
    if (const auto slash = base.rfind('/'); slash != std::string_view::npos && base.size() > 1)
        base.remove_prefix(slash + 1);
    if (base.size() > 4 && (base.ends_with(".trc") || base.ends_with(".TRC")))
        base.remove_suffix(4);
    return std::string(base);
}

std::optional<MapTrack> ReadMapTrack(const std::string& path, const geo::DatumShift* shift)
{
    track::TrackStream stream = track::TrackStream::Open(path);
    if (stream.Outcome() != track::LoadOutcome::Listed)
        return std::nullopt;
    const track::TrackHeader& header = stream.Header();

    const std::uint32_t wholeRecords = stream.WholeRecords();
    geo::TrackShape shape(shift);
    MapTrackBuilder builder(MapTrackName(header.dataName, path));
    for (std::uint32_t i = 0; i < header.pointCount; ++i)
        builder.Add(shape.Place(stream.Next(), i < wholeRecords));
    return builder.Finish(shape.Stats());
}

}  // namespace zelm::map
