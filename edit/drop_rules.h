// The clean-up rules as one table: what `zelm-list --drop` takes and the window's clean-up view
// offers, in the order they apply. Each rule applies to what the rules before it left, so no record
// is dropped by two rules and the counts add up.
//
// A new rule is a finder (point_rules.h) and one row of kRules (drop_rules.cpp); the command line's
// message and the clean-up view's labels each name it in one row of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "edit/point_rules.h"
#include "geo/position.h"
#include "track/track.h"

namespace zelm::edit {

// The rules, in the order they apply.
enum class Rule : std::uint8_t {
    NoFix,     // "nofix": records written before a fix (0, 0)
    OffEarth,  // "offearth": records off the Earth
    Repeats,   // "dups": a record at the position of the one before
    Spikes,    // "spikes[:M]": a point flung off and back
    Still,     // "still[:R[:N]]": a logger at rest, cut to its first and last points
};
inline constexpr std::size_t kRuleCount = 5;

// The most figures a rule takes ("still:R:N" takes two).
inline constexpr std::size_t kMostFigures = 2;

// A figure a rule takes after its name: metres (a finite number over 0) or a whole number.
struct RuleFigure {
    double byDefault = 0;
    bool whole = false;       // a whole number from `least` to `most`, else metres over 0
    std::uint32_t least = 0;
    std::uint32_t most = 0;
};

// A rule as the table describes it.
struct RuleInfo {
    Rule rule;
    std::string_view name;   // as --drop takes it
    bool geographic;         // measures distances between places (and so needs PROJ)
    bool countsRuns;         // counts runs found, each dropping several records (else records)
    std::span<const RuleFigure> figures;
};

// Every rule, in the order they apply.
std::span<const RuleInfo> Rules();
const RuleInfo& InfoOf(Rule rule);

// Which rules are on, with their figures (each rule's defaults until set).
class DropRules {
public:
    DropRules();
    // Every rule on, with its defaults: what the clean-up view starts with.
    static DropRules All();

    bool On(Rule rule) const { return on_[Index(rule)]; }
    void Set(Rule rule, bool on) { on_[Index(rule)] = on; }
    double Figure(Rule rule, std::size_t k) const { return figures_[Index(rule)][k]; }
    void SetFigure(Rule rule, std::size_t k, double value) { figures_[Index(rule)][k] = value; }

    // Whether any rule is on.
    bool Any() const;
    // Whether a rule that is on needs the places (and so PROJ).
    bool Geographic() const;

    friend bool operator==(const DropRules&, const DropRules&) = default;

    static std::size_t Index(Rule rule) { return static_cast<std::size_t>(rule); }

private:
    std::array<bool, kRuleCount> on_{};
    std::array<std::array<double, kMostFigures>, kRuleCount> figures_{};
};

// Parses "nofix,offearth,dups,spikes[:M],still[:R[:N]]" (any of them, any order, comma-separated;
// M and R positive metres, N at least 3). The error names the piece not understood.
Result<DropRules> ParseDropRules(std::string_view text);

// The rules that are on as ParseDropRules reads them back, each with its figures: the text a
// command line passes on.
std::string DropRulesText(const DropRules& rules);

// What each rule found in one track: each rule counts only what the rules before it left.
struct DropCounts {
    std::array<std::uint32_t, kRuleCount> found{};    // records, or runs for a rule that counts runs
    std::array<std::uint32_t, kRuleCount> dropped{};  // the records the rule dropped
    std::uint32_t total = 0;                          // every record dropped

    std::uint32_t Found(Rule rule) const { return found[DropRules::Index(rule)]; }
    std::uint32_t Dropped(Rule rule) const { return dropped[DropRules::Index(rule)]; }

    friend bool operator==(const DropCounts&, const DropCounts&) = default;
};

// The records `rules` drop from a track whose places are `places` (PlacesOf; may be empty when no
// geographic rule is on, and then those rules find nothing), sorted, each once: the rules apply
// one after another in their order, each to the whole records the ones before it left. What each
// rule found in `counts` when given. A track that is not listed has nothing dropped.
Indices FindDropped(const track::Track& track, std::span<const geo::Position> places, const DropRules& rules,
                    DropCounts* counts = nullptr);

}  // namespace zelm::edit
