/*
 * Keeps the clean-up rules in one table, kTable, pairing each rule's description with its finder,
 * and applies the rules that are on in table order. DropRules holds which rules are on and their
 * figures, and ParseDropRules and DropRulesText convert it to and from the --drop text.
 * FindDropped runs each enabled rule over the records the earlier rules left, rebuilding a
 * narrowed copy of the track and its places whenever a rule drops something. It then maps the
 * survivors back to original indices, so each dropped record is listed once, in order.
 */
#include "edit/drop_rules.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <numeric>
#include <vector>

#include "edit/typed_text.h"

namespace zelm::edit {
namespace {

// What one rule finds in the records left: indices into them, and what it counts.
struct Finding {
    Indices drop;
    // Usually the number of indices in drop, but the still rule counts runs here while drop holds
    // the records inside them.
    std::uint32_t found = 0;
};

// The rule's finder: over the records left (all whole) and their places (empty when the rule needs
// none, or none were given), with the rule's figures.
using Finder = Finding (*)(const track::Track& left, std::span<const geo::Position> places,
                           std::span<const double> figures);

// Counts the indices as given; FindDropped recounts the distinct ones as dropped.
Finding Records(Indices drop)
{
    const auto found = static_cast<std::uint32_t>(drop.size());
    return {std::move(drop), found};
}

constexpr RuleFigure kSpikeFigures[] = {{kSpikeMetres}};
// Radius in metres, then a whole minimum point count from 3 to 65,535.
constexpr RuleFigure kStillFigures[] = {{kStillRadiusMetres}, {kStillMinPoints, true, 3, 65535}};

struct Row {
    RuleInfo info;
    Finder find;
};

// The rules, one row each, in the order they apply (and of Rule).
const Row kTable[] = {
    {{Rule::NoFix, "nofix", false, false, {}},
     [](const track::Track& left, auto, auto) { return Records(FindNoFix(left)); }},
    {{Rule::OffEarth, "offearth", false, false, {}},
     [](const track::Track& left, auto, auto) { return Records(FindOffEarth(left)); }},
    {{Rule::Repeats, "dups", false, false, {}},
     [](const track::Track& left, auto, auto) { return Records(FindRepeats(left)); }},
    {{Rule::Spikes, "spikes", true, false, kSpikeFigures},
     [](const track::Track&, std::span<const geo::Position> places, std::span<const double> figures) {
         // Places here are those of the records left, so the indices returned are positions among
         // them, not original indices.
         return Records(FindSpikes(places, figures[0]));
     }},
    {{Rule::Still, "still", true, true, kStillFigures},
     [](const track::Track&, std::span<const geo::Position> places, std::span<const double> figures) {
         const std::vector<RecordRange> runs = FindStillRuns(places, figures[0], static_cast<int>(figures[1]));
         // A run from 4 to 9 counts once in found and drops 5 to 8, four records, keeping its
         // ends.
         return Finding{InsidesOf(runs), static_cast<std::uint32_t>(runs.size())};
     }},
};
// Only the count is checked. The rows must also follow Rule's order, because InfoOf and DropRules
// index the table by the rule's value.
static_assert(std::size(kTable) == kRuleCount, "one row for each rule");

const std::array<RuleInfo, kRuleCount>& Infos()
{
    // Built once, on the first call, from the table's descriptions.
    static const std::array<RuleInfo, kRuleCount> infos = [] {
        std::array<RuleInfo, kRuleCount> made{};
        for (std::size_t i = 0; i < kRuleCount; ++i)
            made[i] = kTable[i].info;
        return made;
    }();
    return infos;
}

}  // namespace

std::span<const RuleInfo> Rules() { return Infos(); }

const RuleInfo& InfoOf(Rule rule) { return Infos()[DropRules::Index(rule)]; }

// Every rule starts off, since on_ is value-initialised, but each figure already holds its
// default.
DropRules::DropRules()
{
    for (const RuleInfo& info : Rules())
        for (std::size_t k = 0; k < info.figures.size(); ++k)
            figures_[Index(info.rule)][k] = info.figures[k].byDefault;
}

DropRules DropRules::All()
{
    DropRules rules;
    rules.on_.fill(true);
    return rules;
}

bool DropRules::Any() const
{
    return std::find(on_.begin(), on_.end(), true) != on_.end();
}

bool DropRules::Geographic() const
{
    for (const RuleInfo& info : Rules())
        if (info.geographic && On(info.rule))
            return true;
    return false;
}

Result<DropRules> ParseDropRules(std::string_view text)
{
    DropRules rules;
    // Each comma-separated piece is a name followed by up to its rule's count of colon-separated
    // figures.
    for (std::string_view piece : typed::SplitOn(text, ',')) {
        const std::vector<std::string_view> parts = typed::SplitOn(piece, ':');
        const RuleInfo* info = nullptr;
        for (const RuleInfo& candidate : Rules())
            if (candidate.name == parts[0] && parts.size() <= 1 + candidate.figures.size())
                info = &candidate;
        if (info == nullptr)
            return typed::Quoting("unknown rule", piece);
        rules.Set(info->rule, true);
        for (std::size_t k = 0; k < info->figures.size(); ++k) {
            const RuleFigure& figure = info->figures[k];
            // A figure left out takes its default again, even if an earlier piece for the same
            // rule set it. "still:30" sets the radius to 30 and the count to its default.
            double value = figure.byDefault;
            if (k + 1 < parts.size()) {
                const std::string_view given = parts[k + 1];
                if (figure.whole) {
                    const std::optional<std::uint32_t> n = typed::Number(given);
                    // "still:50:2" is refused because N's least is 3.
                    if (!n || *n < figure.least || *n > figure.most)
                        return typed::Quoting("malformed rule", piece);
                    value = *n;
                } else {
                    const std::optional<double> metres = typed::Metres(given);
                    if (!metres)
                        return typed::Quoting("malformed rule", piece);
                    value = *metres;
                }
            }
            rules.SetFigure(info->rule, k, value);
        }
    }
    return rules;
}

std::string DropRulesText(const DropRules& rules)
{
    std::string text;
    for (const RuleInfo& info : Rules()) {
        if (!rules.On(info.rule))
            continue;
        // Commas go only between rules.
        text += text.empty() ? "" : ",";
        text += info.name;
        for (std::size_t k = 0; k < info.figures.size(); ++k) {
            const double value = rules.Figure(info.rule, k);
            text += ":";
            // Whole figures are written without a fraction, so the text parses back to the same
            // rules.
            text += info.figures[k].whole ? std::to_string(static_cast<std::uint32_t>(value)) : typed::MetresText(value);
        }
    }
    return text;
}

Indices FindDropped(const track::Track& track, std::span<const geo::Position> places, const DropRules& rules,
                    DropCounts* counts)
{
    DropCounts found;
    // A track that is not listed has no whole records, so the loop skips every rule and nothing is
    // dropped.
    const std::uint32_t whole = track.Listed() ? WholeRecords(track) : 0;
    // What the rules before left: the original index of each record left, those records (all
    // whole) and their places. Until a rule drops something, the track itself stands for them.
    std::vector<std::uint32_t> left(whole);
    std::iota(left.begin(), left.end(), 0u);
    track::Track leftTrack;
    std::vector<geo::Position> leftPlaces;
    bool narrowed = false;
    for (const Row& row : kTable) {
        const RuleInfo& info = row.info;
        const std::size_t at = DropRules::Index(info.rule);
        // A geographic rule with no places is skipped, so its counts stay zero.
        if (!track.Listed() || !rules.On(info.rule) || (info.geographic && places.empty()))
            continue;
        std::array<double, kMostFigures> figures{};
        for (std::size_t k = 0; k < info.figures.size(); ++k)
            figures[k] = rules.Figure(info.rule, k);
        // The finder sees positions among the records left, so finding.drop indexes left rather
        // than the track.
        const Finding finding = row.find(narrowed ? leftTrack : track, narrowed ? leftPlaces : places,
                                         std::span<const double>(figures.data(), info.figures.size()));
        found.found[at] = finding.found;
        std::vector<bool> gone(left.size(), false);
        // Out-of-range and repeated indices are ignored, so dropped counts distinct records.
        for (const std::uint32_t i : finding.drop)
            if (i < gone.size() && !gone[i]) {
                gone[i] = true;
                ++found.dropped[at];
            }
        // Nothing dropped leaves the view as it was for the next rule.
        if (found.dropped[at] == 0)
            continue;
        // What this rule leaves is what the next one sees.
        std::vector<std::uint32_t> kept;
        kept.reserve(left.size() - found.dropped[at]);
        for (std::size_t j = 0; j < left.size(); ++j)
            if (!gone[j])
                kept.push_back(left[j]);
        left = std::move(kept);
        leftTrack.outcome = track::LoadOutcome::Listed;
        leftTrack.records.clear();
        leftTrack.records.reserve(left.size());
        leftPlaces.clear();
        for (const std::uint32_t i : left) {
            leftTrack.records.push_back(track.records[i]);
            if (!places.empty())
                leftPlaces.push_back(i < places.size() ? places[i] : geo::Position{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()});
        }
        // Every record copied is whole, so all of them count as whole records.
        leftTrack.wholeRecords = static_cast<std::uint32_t>(leftTrack.records.size());
        narrowed = true;
    }
    Indices dropped;
    dropped.reserve(whole - left.size());
    std::size_t next = 0;  // the next record left
    // left stays ascending, because it starts as iota and filtering keeps its order, so one merge
    // pass finds the gaps. With whole 5 and left {0,2,4}, the result is {1,3}.
    for (std::uint32_t i = 0; i < whole; ++i) {
        if (next < left.size() && left[next] == i)
            ++next;
        else
            dropped.push_back(i);
    }
    found.total = static_cast<std::uint32_t>(dropped.size());
    if (counts != nullptr)
        *counts = found;
    return dropped;
}

}  // namespace zelm::edit
