/*
 * Runs each rule that is on over one track and counts what each finds. The finds are merged into
 * one sorted list of records to drop, with no record listed twice. The no-fix, off-earth and
 * repeat rules read the track alone. The spike and still rules need its places and are skipped
 * without them.
 */
#include "ui/edit/cleanup.h"

#include <algorithm>
#include <iterator>

namespace zelm::ui {

namespace {

// set_union needs both lists sorted ascending; a record in both comes out once: {2,5} and {5,7}
// give {2,5,7}.
void Merge(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& more)
{
    std::vector<std::uint32_t> merged;
    merged.reserve(into.size() + more.size());
    std::set_union(into.begin(), into.end(), more.begin(), more.end(), std::back_inserter(merged));
    into.swap(merged);
}

}  // namespace

CleanupFindings FindCleanup(const track::Track& track, const std::vector<geo::Position>* places,
                            const CleanupRules& rules)
{
    CleanupFindings found;
    // A track that was not listed yields all zero counts and nothing to drop.
    if (!track.Listed())
        return found;
    if (rules.noFix) {
        const edit::Indices noFix = edit::FindNoFix(track);
        // Per-rule counts can overlap, so Total() may be less than their sum.
        found.noFix = static_cast<std::uint32_t>(noFix.size());
        Merge(found.dropped, noFix);
    }
    if (rules.offEarth) {
        const edit::Indices off = edit::FindOffEarth(track);
        found.offEarth = static_cast<std::uint32_t>(off.size());
        Merge(found.dropped, off);
    }
    if (rules.repeats) {
        const edit::Indices repeats = edit::FindRepeats(track);
        found.repeats = static_cast<std::uint32_t>(repeats.size());
        Merge(found.dropped, repeats);
    }
    if (places != nullptr && !places->empty()) {
        if (rules.spikes) {
            const edit::Indices spikes = edit::FindSpikes(*places, rules.spikeMetres);
            found.spikes = static_cast<std::uint32_t>(spikes.size());
            Merge(found.dropped, spikes);
        }
        if (rules.still) {
            const std::vector<edit::RecordRange> runs = edit::FindStillRuns(*places, rules.stillRadius, rules.stillMinPoints);
            const edit::Indices inside = edit::InsidesOf(runs);
            // Runs and points are counted apart; only the records InsidesOf gives for the runs are
            // dropped.
            found.stillRuns = static_cast<std::uint32_t>(runs.size());
            found.stillPoints = static_cast<std::uint32_t>(inside.size());
            Merge(found.dropped, inside);
        }
    }
    return found;
}

}  // namespace zelm::ui
