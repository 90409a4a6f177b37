// The clean-up rules against tables of points made by hand: spikes, still runs, repeats, records
// that are no place, and gaps.
#include <gtest/gtest.h>

#include <cmath>

#include "edit/point_rules.h"
#include "tests/edit/track_table.h"

namespace zelm::edit {
namespace {

using test::Joined;
using test::Line;
using test::Step;
using test::TableTrack;

std::vector<geo::Position> Places(const track::Track& track)
{
    Result<std::vector<geo::Position>> places = PlacesOf(track, nullptr);
    EXPECT_TRUE(places.Ok()) << (places ? "" : places.Failure().message);
    return places ? *places : std::vector<geo::Position>{};
}

// A walk north, about 31 m a step.
std::vector<Step> Walk(int count) { return Line({0, 0}, count, 8, 0); }

std::vector<Step> WithSpikes(std::vector<Step> steps, std::initializer_list<std::size_t> at)
{
    for (std::size_t i : at)
        steps[i].east += 700;  // about 2.2 km
    return steps;
}

struct SpikeCase {
    const char* label;
    std::vector<Step> steps;
    Indices spikes;
};

TEST(FindSpikes, FindsPointsFlungOffAndBackAndNothingElse)
{
    // A hairpin driven fast: 620 m steps north, the turn 640 m on, and back 320 m further east.
    // The turn is far from the points either side, but they lie too far apart for a spike.
    const std::vector<Step> hairpin = Joined({Line({0, 0}, 10, 160, 0), {{1600, 50}}, Line({1440, 100}, 10, -160, 0)});
    const SpikeCase cases[] = {
        {"a spike", WithSpikes(Walk(20), {10}), {10}},
        {"two spikes apart", WithSpikes(Walk(20), {5, 14}), {5, 14}},
        {"spikes two apart", WithSpikes(Walk(20), {5, 7}), {5, 7}},
        {"the first and last points are never spikes", WithSpikes(Walk(20), {0, 19}), {}},
        {"a hairpin", hairpin, {}},
        {"a fast straight stretch: 1.1 km steps", Line({0, 0}, 20, 300, 0), {}},
        {"a fast stretch that turns a right angle", Joined({Line({0, 0}, 5, 300, 0), Line({1500, 300}, 5, 0, 300)}), {}},
        {"a walk", Walk(20), {}},
    };
    for (const SpikeCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FindSpikes(Places(TableTrack(c.steps))), c.spikes);
    }
}

TEST(FindSpikes, TheDistanceIsTheRulesAndRecordsThatAreNoPlaceArePassedOver)
{
    std::vector<Step> steps = Walk(20);
    steps[10].east += 200;  // about 640 m off and back
    track::Track track = TableTrack(steps);
    EXPECT_EQ(FindSpikes(Places(track)), (Indices{10}));
    EXPECT_EQ(FindSpikes(Places(track), 1000), (Indices{}));
    // No fix just before and after the spike: the nearest places either side still show it.
    track.records.insert(track.records.begin() + 10, track::TrackPoint{0, 0});
    track.records.insert(track.records.begin() + 12, track::TrackPoint{0, 0});
    track.wholeRecords += 2;
    EXPECT_EQ(FindSpikes(Places(track)), (Indices{11}));
}

// A logger left on a desk: `count` points within a few metres of `at`.
std::vector<Step> Desk(Step at, int count)
{
    static const int jitter[][2] = {{0, 0}, {1, -1}, {-1, 2}, {2, 1}, {-2, -2}, {0, 1}, {1, 2}, {-1, 0}};
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({at.north + jitter[i % 8][0], at.east + jitter[i % 8][1]});
    return steps;
}

TEST(FindStillRuns, ADeskNightBetweenTwoWalksIsOneRun)
{
    // 30 points walking north, a night of 200 points on the desk 62 m on, 30 points walking east.
    const std::vector<Step> steps = Joined({Line({0, 0}, 30, 16, 0), Desk({480, 0}, 200), Line({480, 20}, 30, 0, 20)});
    const track::Track track = TableTrack(steps);
    const std::vector<RecordRange> runs = FindStillRuns(Places(track));
    ASSERT_EQ(runs, (std::vector<RecordRange>{{30, 229}}));
    const Indices inside = InsidesOf(runs);
    ASSERT_EQ(inside.size(), 198u);
    EXPECT_EQ(inside.front(), 31u);
    EXPECT_EQ(inside.back(), 228u);
}

TEST(FindStillRuns, ShortStopsAndWalksAreNoRuns)
{
    struct Case {
        const char* label;
        std::vector<Step> steps;
        std::vector<RecordRange> runs;
    };
    const Case cases[] = {
        {"a wait of 19 points at a crossing", Joined({Line({0, 0}, 10, 16, 0), Desk({160, 0}, 19), Line({176, 0}, 10, 16, 0)}), {}},
        {"a wait of 20 points", Joined({Line({0, 0}, 10, 16, 0), Desk({160, 0}, 20), Line({176, 0}, 10, 16, 0)}), {{10, 29}}},
        {"a slow walk: 4 m steps leave 30 m after 8 points", Line({0, 0}, 100, 1, 0), {}},
        {"two nights", Joined({Desk({0, 0}, 25), Line({16, 0}, 5, 16, 0), Desk({96, 0}, 40)}), {{0, 24}, {30, 69}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FindStillRuns(Places(TableTrack(c.steps))), c.runs);
    }
    // The radius and the number of points are the rule's.
    const track::Track wait = TableTrack(Joined({Line({0, 0}, 10, 16, 0), Desk({160, 0}, 19), Line({176, 0}, 10, 16, 0)}));
    EXPECT_EQ(FindStillRuns(Places(wait), 30, 19), (std::vector<RecordRange>{{10, 28}}));
    EXPECT_EQ(FindStillRuns(Places(TableTrack(Line({0, 0}, 100, 1, 0))), 500, 20), (std::vector<RecordRange>{{0, 99}}));
}

TEST(RecordRules, NoFixOffEarthAndRepeatsAreFoundByTheirPositions)
{
    track::Track track = TableTrack(Walk(6));
    track.records[1] = {0, 0};
    track.records[2] = {0, 0};                    // no fix, and a repeat of the one before
    track.records[3] = {180 * 28800, 35 * 28800};  // off the Earth
    track.records[5] = track.records[4];          // a repeat
    track.records.push_back(track.records[5]);
    track.records.back().latSpare = 1;            // a repeat too: the unused bytes say nothing of
    track.records.push_back(track.records[6]);    // where a point is
    track.records.back().lonSpare = 0xEE;
    track.records.push_back(track.records[7]);
    track.records.back().latitude += 1;           // one unit north: no repeat
    track.records.push_back(track.records[8]);
    track.records.back().longitude += 1;          // one unit east: no repeat
    track.wholeRecords = 10;
    EXPECT_EQ(FindNoFix(track), (Indices{1, 2}));
    EXPECT_EQ(FindOffEarth(track), (Indices{3}));
    EXPECT_EQ(FindRepeats(track), (Indices{2, 5, 6, 7}));
    // A record the file holds in part is no record of any rule.
    track.records.push_back({0, 0});
    EXPECT_EQ(FindNoFix(track), (Indices{1, 2}));
}

TEST(FindGaps, SplitsWhereConsecutivePlacesLieFartherApartThanAsked)
{
    // Two walks 5 km apart, the second starting with two records before a fix.
    track::Track track = TableTrack(Joined({Walk(10), Line({1300, 0}, 10, 8, 0)}));
    track.records.insert(track.records.begin() + 10, 2, track::TrackPoint{0, 0});
    track.wholeRecords += 2;
    const std::vector<geo::Position> places = Places(track);
    EXPECT_EQ(FindGaps(places, 1000), (Indices{10}));
    EXPECT_EQ(FindGaps(places, 10000), (Indices{}));
    EXPECT_EQ(FindGaps(places, 20), (Indices{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
    EXPECT_EQ(FindGaps({}, 10), (Indices{}));
}

TEST(MoreThanMetresApart, AnswersAsTheGeodesicDoesAtEveryLatitudeDistanceAndLimit)
{
    // Pairs from the equator to the pole, a few metres to a few hundred kilometres apart in every
    // direction, against limits just either side of their geodesic distance and further off.
    int checked = 0;
    for (double latitude = 0; latitude <= 90; latitude += 7.5) {
        for (double metres : {3.0, 30.0, 499.0, 4000.0, 60000.0, 400000.0}) {
            for (double bearing = 0; bearing < 360; bearing += 37) {
                const double north = metres * std::cos(bearing * M_PI / 180) / 111000;
                const double east = metres * std::sin(bearing * M_PI / 180) / (111000 * std::max(std::cos(latitude * M_PI / 180), 0.01));
                const geo::Position a{latitude, 139.0};
                const geo::Position b{std::min(latitude + north, 90.0), 139.0 + east};
                const double exact = GeodesicMetres(a, b);
                for (double limit : {exact * 0.5, exact * 0.985, exact * 0.995, exact * (1 - 1e-9), exact * (1 + 1e-9),
                                     exact * 1.005, exact * 1.015, exact * 2}) {
                    ASSERT_EQ(MoreThanMetresApart(a, b, limit), exact > limit)
                        << a.latitude << "," << a.longitude << " to " << b.latitude << "," << b.longitude << ": " << exact
                        << " m against " << limit;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 5000);
}

TEST(LengthAlong, SumsTheStretchAndBreaksWhereARecordIsNoPlace)
{
    track::Track track = TableTrack(Walk(10));
    const std::vector<geo::Position> places = Places(track);
    const double step = GeodesicMetres(places[0], places[1]);
    EXPECT_NEAR(step, 8 * 3.852, 0.05);  // 8 units north at 35 degrees, 3.852 m each
    EXPECT_NEAR(LengthAlong(places, 0, 9), 9 * step, 0.01);
    EXPECT_NEAR(LengthAlong(places, 2, 5), 3 * step, 0.01);
    EXPECT_EQ(LengthAlong(places, 4, 4), 0);
    EXPECT_NEAR(LengthAlong(places, 7, 500), 2 * step, 0.01);  // to the end
    track.records[5] = {0, 0};
    EXPECT_NEAR(LengthAlong(Places(track), 0, 9), 7 * step, 0.01);  // 4 to 5 and 5 to 6 are gone
}

TEST(PlacesOf, RecordsThatAreNoPlaceAreNaNAndTheDatumIsApplied)
{
    track::Track track = TableTrack(Walk(3));
    track.records[1] = {0, 0};
    const std::vector<geo::Position> places = Places(track);
    ASSERT_EQ(places.size(), 3u);
    EXPECT_TRUE(IsPlace(places[0]));
    EXPECT_FALSE(IsPlace(places[1]));
    EXPECT_DOUBLE_EQ(places[0].latitude, 35.0);
    Result<geo::DatumShift> tokyo = geo::DatumShift::Create(geo::Datum::Tokyo);
    ASSERT_TRUE(tokyo.Ok()) << tokyo.Failure().message;
    Result<std::vector<geo::Position>> shifted = PlacesOf(track, &*tokyo);
    ASSERT_TRUE(shifted.Ok());
    // Tokyo to WGS84 moves Japan some 400 to 500 m.
    const double moved = GeodesicMetres(places[0], (*shifted)[0]);
    EXPECT_GT(moved, 300);
    EXPECT_LT(moved, 600);
    EXPECT_FALSE(IsPlace((*shifted)[1]));
}

}  // namespace
}  // namespace zelm::edit
