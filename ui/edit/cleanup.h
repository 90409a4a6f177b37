// What the clean-up rules find in a track: the counts the clean-up view shows and the records an
// apply drops. Plain values, worked out on any thread from a track and its places.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "edit/point_rules.h"
#include "geo/position.h"
#include "track/track.h"

namespace zelm::ui {

// Which rules are on, with their figures (the command line's defaults).
struct CleanupRules {
    bool noFix = true;
    bool offEarth = true;
    bool repeats = true;
    bool spikes = true;
    bool still = true;
    double spikeMetres = edit::kSpikeMetres;
    double stillRadius = edit::kStillRadiusMetres;
    int stillMinPoints = edit::kStillMinPoints;

    bool Any() const { return noFix || offEarth || repeats || spikes || still; }
    friend bool operator==(const CleanupRules&, const CleanupRules&) = default;
};

// What the rules find in one track.
struct CleanupFindings {
    std::uint32_t noFix = 0;
    std::uint32_t offEarth = 0;
    std::uint32_t repeats = 0;
    std::uint32_t spikes = 0;
    std::uint32_t stillRuns = 0;    // runs found
    std::uint32_t stillPoints = 0;  // points inside them, which go
    std::vector<std::uint32_t> dropped;  // every record that goes, sorted, each once

    std::uint32_t Total() const { return static_cast<std::uint32_t>(dropped.size()); }
};

// The findings of `rules` in a track whose places (after its datum; NaN where a record is no
// place) are `places`. Geographic rules find nothing without places.
CleanupFindings FindCleanup(const track::Track& track, const std::vector<geo::Position>* places,
                            const CleanupRules& rules);

}  // namespace zelm::ui
