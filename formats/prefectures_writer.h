// The prefectures the tracks passed through (経県): one CSV row per prefecture visited, in code
// order, `code,name,tracks,first,last` — the JIS X 0401 code (01 to 47), the Japanese name, how
// many tracks pass through it and the first and last dates of those. A track counts for every
// prefecture one of its points lies in or one of its lines crosses (after its datum; places only,
// so no-fix and off-Earth points count for nothing), on the shipped offline map's outlines.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "formats/track_writer.h"
#include "map/prefecture_index.h"

namespace zelm::formats {

// The counts over tracks, whichever way their prefectures were found (files or the catalogue).
class PrefectureTally {
public:
    // One track, with the prefectures it passed through and its date (YYYYMMDD, 0 without one).
    void Add(const map::PrefectureSet& visited, int day);
    // The header row and a row per prefecture visited, lines ended by CR LF (RFC 4180).
    std::string Csv(const map::Prefectures& names) const;

private:
    struct Row {
        std::size_t tracks = 0;
        int first = 0, last = 0;
    };
    std::array<Row, 48> rows_{};
};

class PrefecturesWriter : public TrackWriter {
public:
    // Places only, no lengths.
    static constexpr FormatNeeds kNeeds{false, true};

    explicit PrefecturesWriter(TextSink& out);

    void BeginTrack(const TrackInfo& info) override;
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    void EndTrack(const geo::TrackStats& stats) override;
    void EndDocument() override;

private:
    std::shared_ptr<const map::Prefectures> map_;  // null when the shipped map cannot be read
    PrefectureTally tally_;
    map::PrefectureSet visited_;
    int day_ = 0;
    bool hasPrevious_ = false;
    geo::Position previous_;
};

}  // namespace zelm::formats
