/*
 * Counts, for each prefecture, the tracks that pass through it. BeginTrack resets the per-track
 * set and date. Point feeds each place, and the line from the previous place, to the map's
 * prefecture index. EndTrack adds the set and date to the tally, and EndDocument writes the tally
 * as CSV. Without a readable shipped map, nothing is collected and nothing is written.
 */
#include "formats/prefectures_writer.h"

#include <algorithm>
#include <cstdio>

namespace zelm::formats {
namespace {

// Splits YYYYMMDD apart: 19980503 gives "1998-05-03", and 0 gives an empty CSV field.
std::string DateText(int day)
{
    if (day == 0)
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
    return text;
}

}  // namespace

void PrefectureTally::Add(const map::PrefectureSet& visited, int day)
{
    // Codes 1 to 47 only; slot 0 of the 48 rows is never used.
    for (int code = 1; code < 48; ++code) {
        if (!visited[code])
            continue;
        Row& r = rows_[code];
        ++r.tracks;
        if (day != 0) {
            // A first date of 0 means none yet, so the first dated track sets it. Undated tracks
            // still count as tracks but leave both dates alone.
            r.first = r.first == 0 ? day : std::min(r.first, day);
            r.last = std::max(r.last, day);
        }
    }
}

std::string PrefectureTally::Csv(const map::Prefectures& names) const
{
    std::string text = "code,name,tracks,first,last\r\n";
    for (int code = 1; code < 48; ++code) {
        const Row& r = rows_[code];
        if (r.tracks == 0)
            continue;
        char number[8];
        std::snprintf(number, sizeof number, "%02d", code);
        text += std::string(number) + "," + names.Name(code) + "," + std::to_string(r.tracks) + "," +
                DateText(r.first) + "," + DateText(r.last) + "\r\n";
    }
    return text;
}

PrefecturesWriter::PrefecturesWriter(TextSink& out) : TrackWriter(out, kNeeds)
{
    if (auto shipped = map::ShippedPrefectures())
        map_ = *shipped;
}

void PrefecturesWriter::BeginTrack(const TrackInfo& info)
{
    visited_.reset();
    hasPrevious_ = false;
    day_ = 0;
    if (const auto& t = info.track->time)
        day_ = t->year * 10000 + t->month * 100 + t->day;
}

void PrefecturesWriter::Point(const track::TrackPoint&, const geo::PlacedPoint& placed)
{
    if (!placed.isPlace || !map_)
        return;
    // A segment's first place begins a line of its own; within one, each line from the last place.
    if (hasPrevious_ && !placed.startsSegment)
        map_->index.AddLine(previous_, placed.position, visited_);
    else
        map_->index.AddLine(placed.position, placed.position, visited_);
    previous_ = placed.position;
    hasPrevious_ = true;
}

void PrefecturesWriter::EndTrack(const geo::TrackStats&) { tally_.Add(visited_, day_); }

void PrefecturesWriter::EndDocument()
{
    if (map_)
        out_.Write(tally_.Csv(*map_));
}

}  // namespace zelm::formats
