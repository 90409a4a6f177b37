// The clean-up rules applied one after another, against the README's rules written out plainly
// here: each rule takes the records the ones before it left, in the order nofix, offearth, dups,
// spikes, still. Every combination of rules, over a table of small tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "edit/drop_rules.h"
#include "edit/track_edits.h"
#include "tests/edit/track_table.h"

namespace zelm::edit {
namespace {

using test::Joined;
using test::Line;
using test::Step;
using test::TableTrack;

// ---- The README's rules, straightforwardly -------------------------------------------------

constexpr double kUnits = 28800;  // stored units a degree

struct Left {
    std::uint32_t index;  // in the track
    track::TrackPoint record;
};

bool NoFix(const track::TrackPoint& p) { return p.latitude == 0 && p.longitude == 0; }
bool OffEarth(const track::TrackPoint& p) { return p.latitude > 90 * kUnits || p.longitude >= 180 * kUnits; }
bool Place(const track::TrackPoint& p) { return !NoFix(p) && !OffEarth(p); }

// Great-circle metres on a sphere of the Earth's mean radius: the tables below keep every
// distance far from each rule's limit, where this and the ellipsoid agree.
double Metres(const track::TrackPoint& a, const track::TrackPoint& b)
{
    const double rad = std::numbers::pi / 180 / kUnits;
    const double la1 = a.latitude * rad, la2 = b.latitude * rad;
    const double dla = la2 - la1, dlo = (double(b.longitude) - double(a.longitude)) * rad;
    const double h = std::sin(dla / 2) * std::sin(dla / 2) + std::cos(la1) * std::cos(la2) * std::sin(dlo / 2) * std::sin(dlo / 2);
    return 2 * 6371008.8 * std::asin(std::sqrt(h));
}

struct Expected {
    std::vector<std::uint32_t> dropped;
    std::array<std::uint32_t, kRuleCount> found{};
    std::array<std::uint32_t, kRuleCount> droppedBy{};
};

struct Settings {
    std::array<bool, kRuleCount> on{};
    double spikeMetres = 500;
    double stillRadius = 30;
    std::size_t stillPoints = 20;
};

// Takes out of `left` the entries at the positions `gone` marks, counting them for rule `r`.
void Drop(std::vector<Left>& left, const std::vector<bool>& gone, std::size_t r, Expected& out)
{
    std::vector<Left> kept;
    for (std::size_t j = 0; j < left.size(); ++j) {
        if (gone[j]) {
            out.dropped.push_back(left[j].index);
            ++out.droppedBy[r];
        } else {
            kept.push_back(left[j]);
        }
    }
    left = kept;
}

Expected ByTheReadme(const track::Track& track, const Settings& s)
{
    Expected out;
    std::vector<Left> left;
    for (std::uint32_t i = 0; i < track.wholeRecords; ++i)
        left.push_back({i, track.records[i]});

    if (s.on[0]) {  // nofix: the (0, 0) records
        std::vector<bool> gone(left.size());
        for (std::size_t j = 0; j < left.size(); ++j)
            gone[j] = NoFix(left[j].record);
        Drop(left, gone, 0, out);
    }
    if (s.on[1]) {  // offearth
        std::vector<bool> gone(left.size());
        for (std::size_t j = 0; j < left.size(); ++j)
            gone[j] = OffEarth(left[j].record);
        Drop(left, gone, 1, out);
    }
    if (s.on[2]) {  // dups: at the position of the record before it
        std::vector<bool> gone(left.size());
        for (std::size_t j = 1; j < left.size(); ++j)
            gone[j] = left[j].record.latitude == left[j - 1].record.latitude &&
                      left[j].record.longitude == left[j - 1].record.longitude;
        Drop(left, gone, 2, out);
    }
    // The places among what is left, by their position in `left`.
    const auto places = [&left] {
        std::vector<std::size_t> at;
        for (std::size_t j = 0; j < left.size(); ++j)
            if (Place(left[j].record))
                at.push_back(j);
        return at;
    };
    if (s.on[3]) {  // spikes: far from both neighbours, which lie close together; not the ends
        const std::vector<std::size_t> p = places();
        std::vector<bool> gone(left.size());
        std::size_t before = 0;
        for (std::size_t k = 1; k + 1 < p.size(); ++k) {
            const track::TrackPoint& b = left[p[before]].record;
            const track::TrackPoint& h = left[p[k]].record;
            const track::TrackPoint& a = left[p[k + 1]].record;
            const double in = Metres(b, h), out2 = Metres(h, a);
            if (in > s.spikeMetres && out2 > s.spikeMetres && Metres(b, a) < std::min(in, out2) / 4)
                gone[p[k]] = true;
            else
                before = k;
        }
        Drop(left, gone, 3, out);
    }
    if (s.on[4]) {  // still: N places or more within R of the first; all between its ends go
        const std::vector<std::size_t> p = places();
        std::vector<bool> gone(left.size());
        std::size_t first = 0;
        while (first < p.size()) {
            std::size_t last = first;
            while (last + 1 < p.size() && Metres(left[p[first]].record, left[p[last + 1]].record) <= s.stillRadius)
                ++last;
            if (last - first + 1 >= s.stillPoints) {
                ++out.found[4];
                for (std::size_t j = p[first] + 1; j < p[last]; ++j)
                    gone[j] = true;
                first = last + 1;
            } else {
                ++first;
            }
        }
        Drop(left, gone, 4, out);
    }
    for (std::size_t r = 0; r < 4; ++r)
        out.found[r] = out.droppedBy[r];
    std::sort(out.dropped.begin(), out.dropped.end());
    return out;
}

// ---- The tracks ----------------------------------------------------------------------------

// A logger on a desk: `count` points wandering a few metres about `at`.
std::vector<Step> Desk(Step at, int count)
{
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({at.north + (i * 7) % 3 - 1, at.east + (i * 5) % 3 - 1});
    return steps;
}

std::vector<Step> Walk(Step from, int count) { return Line(from, count, 10, 0); }  // 39 m steps north

constexpr Step kNoFix{-1000000, -1000000};  // a marker: made a (0, 0) record below
constexpr Step kOff{-2000000, -2000000};    // a marker: made a record off the Earth below

track::Track Made(const std::vector<Step>& steps)
{
    track::Track t = TableTrack(steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].north == kNoFix.north)
            t.records[i] = {0, 0};
        else if (steps[i].north == kOff.north)
            t.records[i] = {139 * 28800, 91 * 28800};
    }
    return t;
}

struct Case {
    const char* label;
    std::vector<Step> steps;
    Settings tuned;  // the figures; which rules are on varies
};

std::vector<Case> Cases()
{
    const std::vector<Step> desk = Desk({100, 0}, 25);
    const std::vector<Step> wait = Desk({40, 0}, 6);
    Settings small;
    small.stillPoints = 5;
    return {
        {"a desk run at the end whose last record repeats", Joined({Walk({0, 0}, 10), desk, {desk.back()}}), {}},
        {"a desk run between walks whose last record repeats",
         Joined({Walk({0, 0}, 10), desk, {desk.back()}, Walk({110, 0}, 10)}), {}},
        {"a record before a fix between two at one place", Joined({Walk({0, 0}, 5), {{50, 0}, kNoFix, {50, 0}}, Walk({60, 0}, 5)}), {}},
        {"repeated no-fix records first", Joined({{kNoFix, kNoFix, kNoFix}, Walk({0, 0}, 8)}), {}},
        {"records before a fix inside a desk run",
         Joined({Walk({0, 0}, 5), Desk({50, 0}, 10), {kNoFix, kNoFix}, Desk({50, 0}, 12), Walk({60, 0}, 5)}), {}},
        {"a spike between two at one place", Joined({Walk({0, 0}, 6), {{1000, 700}}, Walk({50, 0}, 6)}), {}},
        {"a spike written twice", Joined({Walk({0, 0}, 6), {{58, 700}, {58, 700}}, Walk({60, 0}, 6)}), {}},
        {"a spike inside a desk run", Joined({Walk({0, 0}, 5), Desk({50, 0}, 12), {{50, 700}}, Desk({50, 0}, 12)}), {}},
        {"a point off the Earth between repeats", Joined({Walk({0, 0}, 4), {{40, 0}, kOff, {40, 0}, kOff}, Walk({50, 0}, 4)}), {}},
        {"two short waits and a repeat", Joined({Walk({0, 0}, 4), wait, {wait.back()}, Walk({50, 0}, 3), Desk({80, 0}, 5)}), small},
        {"a walk", Walk({0, 0}, 30), {}},
    };
}

// The rules on in `mask` (bit r for rule r), with the case's figures, as --drop is typed.
std::string Typed(unsigned mask, const Settings& s)
{
    std::string text;
    for (const RuleInfo& info : Rules()) {
        const auto r = static_cast<std::size_t>(info.rule);
        if ((mask & (1u << r)) == 0)
            continue;
        text += text.empty() ? "" : ",";
        text += info.name;
        if (info.rule == Rule::Spikes)
            text += ":" + std::to_string(static_cast<int>(s.spikeMetres));
        if (info.rule == Rule::Still)
            text += ":" + std::to_string(static_cast<int>(s.stillRadius)) + ":" + std::to_string(s.stillPoints);
    }
    return text;
}

TEST(DropRules, ApplyOneAfterAnotherAsTheReadmeSays)
{
    for (const Case& c : Cases()) {
        const track::Track track = Made(c.steps);
        const Result<std::vector<geo::Position>> places = PlacesOf(track, nullptr);
        ASSERT_TRUE(places.Ok());
        for (unsigned mask = 1; mask < (1u << kRuleCount); ++mask) {
            Settings s = c.tuned;
            for (std::size_t r = 0; r < kRuleCount; ++r)
                s.on[r] = (mask & (1u << r)) != 0;
            const std::string typed = Typed(mask, s);
            SCOPED_TRACE(std::string(c.label) + ": --drop=" + typed);
            const Expected want = ByTheReadme(track, s);
            DropCounts counts;
            const Indices got = FindDropped(track, *places, ParseDropRules(typed).Value(), &counts);
            EXPECT_EQ(got, want.dropped);
            EXPECT_EQ(counts.found, want.found);
            EXPECT_EQ(counts.dropped, want.droppedBy);
            EXPECT_EQ(counts.total, got.size());
            // Counts never overlap: what each rule dropped adds up to what went.
            std::uint32_t sum = 0;
            for (const std::uint32_t n : counts.dropped)
                sum += n;
            EXPECT_EQ(sum, counts.total);
        }
    }
}

TEST(DropRules, RepeatsAndStillRunsKeepTheRunsLastPlace)
{
    // The logger left on the desk writes its last point twice: dropping repeats first, the run
    // ends on the point before, which stays as the run's last, as it does without dups.
    for (const Case& c : Cases()) {
        if (std::string(c.label).find("desk run") == std::string::npos ||
            std::string(c.label).find("repeats") == std::string::npos)
            continue;
        SCOPED_TRACE(c.label);
        const track::Track track = Made(c.steps);
        const std::vector<geo::Position> places = PlacesOf(track, nullptr).Value();
        const std::uint32_t repeat = 10 + 25;  // the desk's last record written again
        DropCounts counts;
        const Indices both = FindDropped(track, places, ParseDropRules("dups,still").Value(), &counts);
        EXPECT_TRUE(std::binary_search(both.begin(), both.end(), repeat));
        EXPECT_FALSE(std::binary_search(both.begin(), both.end(), repeat - 1));  // the run's last place
        EXPECT_FALSE(std::binary_search(both.begin(), both.end(), 10u));        // and its first
        EXPECT_EQ(counts.Found(Rule::Repeats), 1u);
        EXPECT_EQ(counts.Found(Rule::Still), 1u);
        EXPECT_EQ(counts.Dropped(Rule::Still), 23u);
        const Indices still = FindDropped(track, places, ParseDropRules("still").Value());
        EXPECT_FALSE(std::binary_search(still.begin(), still.end(), repeat));
        // Both keep a point where the desk run ends.
        const track::Track a = DropRecords(track, both);
        const track::Track b = DropRecords(track, still);
        const auto endsAt = [&](const track::Track& t) {
            for (const track::TrackPoint& p : t.records)
                if (p == track.records[repeat])
                    return true;
            return false;
        };
        EXPECT_TRUE(endsAt(a));
        EXPECT_TRUE(endsAt(b));
    }
}

TEST(DropRules, GeographicRulesFindNothingWithoutPlacesAndATrackNotListedNothingAtAll)
{
    const track::Track track = Made(Joined({{kNoFix}, Walk({0, 0}, 6), {{55, 700}}, Walk({60, 0}, 6)}));
    DropCounts counts;
    EXPECT_EQ(FindDropped(track, {}, DropRules::All(), &counts), (Indices{0}));
    EXPECT_EQ(counts.Found(Rule::Spikes), 0u);
    const std::vector<geo::Position> places = PlacesOf(track, nullptr).Value();
    EXPECT_EQ(FindDropped(track, places, DropRules::All()), (Indices{0, 7}));
    track::Track unlisted = track;
    unlisted.outcome = track::LoadOutcome::ReadFailed;
    EXPECT_TRUE(FindDropped(unlisted, places, DropRules::All(), &counts).empty());
    EXPECT_EQ(counts, DropCounts{});
}

}  // namespace
}  // namespace zelm::edit
