// Edits of whole tracks: point ranges, keeping and dropping records, join, split, reverse, rename,
// and the command line's edits in their order. Every edit keeps each kept record's bytes.
#include <gtest/gtest.h>

#include "edit/track_edits.h"
#include "tests/edit/track_table.h"
#include "tests/support/test_files.h"
#include "track/trc_writer.h"

namespace zelm::edit {
namespace {

using test::Joined;
using test::Line;
using test::Step;
using test::TableTrack;

// A track whose records carry their own number in their unused bytes, so that a test sees which
// records an edit kept, and that their bytes came along.
track::Track Numbered(int count, const std::string& name = "numbered")
{
    track::Track t = TableTrack(Line({0, 0}, count, 8, 0), name);
    for (std::size_t i = 0; i < t.records.size(); ++i) {
        t.records[i].lonSpare = static_cast<std::uint8_t>(i);
        t.records[i].latSpare = static_cast<std::uint8_t>(0xFF - i);
    }
    return t;
}

// The numbers the records of a track carry.
std::vector<int> NumbersOf(const track::Track& t)
{
    std::vector<int> numbers;
    for (const track::TrackPoint& p : t.records) {
        EXPECT_EQ(p.latSpare, 0xFF - p.lonSpare);
        numbers.push_back(p.lonSpare);
    }
    return numbers;
}

TEST(PointRanges, ParseAsTypedAndCheckAgainstTheTrack)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<PointRange> ranges;
    };
    const Case cases[] = {
        {"10-20,50,398-", true, {{10, 20}, {50, 50}, {398, std::nullopt}}},
        {"1", true, {{1, 1}}},
        {"5-5", true, {{5, 5}}},
        {"3-,1-2", true, {{3, std::nullopt}, {1, 2}}},
        {"", false, {}},
        {"0", false, {}},
        {"0-3", false, {}},
        {"5-3", false, {}},
        {"1,,2", false, {}},
        {"1,", false, {}},
        {"-3", false, {}},
        {"1-2-3", false, {}},
        {" 1", false, {}},
        {"1.5", false, {}},
        {"+1", false, {}},
        {"4294967296", false, {}},
        {"4294967295", true, {{4294967295u, 4294967295u}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<std::vector<PointRange>> parsed = ParsePointRanges(c.text);
        ASSERT_EQ(parsed.Ok(), c.ok);
        if (c.ok)
            EXPECT_EQ(*parsed, c.ranges);
        else
            EXPECT_NE(parsed.Failure().message.find("malformed"), std::string::npos);
    }

    const Result<std::vector<RecordRange>> runs = ParsePointRanges("10-20,50,398-", 400);
    ASSERT_TRUE(runs.Ok());
    EXPECT_EQ(*runs, (std::vector<RecordRange>{{9, 19}, {49, 49}, {397, 399}}));
    EXPECT_TRUE(ParsePointRanges("400", 400).Ok());
    const Result<std::vector<RecordRange>> past = ParsePointRanges("10-20,401", 400);
    ASSERT_FALSE(past.Ok());
    EXPECT_NE(past.Failure().message.find("401"), std::string::npos);
    EXPECT_FALSE(ParsePointRanges("398-", 397).Ok());
    EXPECT_FALSE(ParsePointRanges("1-401", 400).Ok());
    EXPECT_EQ(PastTheEnd(std::vector<PointRange>{{1, 3}, {5, 9}}, 8), 9u);
}

TEST(TrackEdits, KeepDropReverseAndSplitKeepTheRecordsBytesAndTheHeader)
{
    track::Track t = Numbered(10);
    t.header.raw[100] = 0x5A;
    EXPECT_EQ(NumbersOf(KeepRecords(t, MarksOf(std::vector<RecordRange>{{1, 2}, {8, 8}}, 10))), (std::vector<int>{1, 2, 8}));
    EXPECT_EQ(NumbersOf(DropRecords(t, std::vector<std::uint32_t>{9, 0, 4, 4, 77})), (std::vector<int>{1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(NumbersOf(Reverse(t)), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    const std::vector<track::Track> pieces = SplitAt(t, std::vector<std::uint32_t>{0, 3, 3, 7, 10, 12});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(NumbersOf(pieces[0]), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(NumbersOf(pieces[1]), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(NumbersOf(pieces[2]), (std::vector<int>{7, 8, 9}));
    for (const track::Track& piece : pieces) {
        EXPECT_EQ(piece.header.raw[100], 0x5A);
        EXPECT_EQ(piece.name, t.name);
        EXPECT_EQ(piece.PointCount(), piece.records.size());
        EXPECT_FALSE(piece.Truncated());
    }
    // The input is left as it was.
    EXPECT_EQ(NumbersOf(t), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(TrackEdits, RecordsTakenOutArePutBackWhereTheyWere)
{
    const track::Track t = Numbered(12);
    struct Case {
        const char* label;
        std::vector<std::uint32_t> drop;
        std::vector<int> left;
    };
    const Case cases[] = {
        {"none", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"the first and the last", {0, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"a run and one apart", {3, 4, 5, 9}, {0, 1, 2, 6, 7, 8, 10, 11}},
        {"all of them", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}},
        {"one past the end", {2, 12}, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TakenRecords taken;
        const track::Track cut = TakeRecords(t, c.drop, taken);
        EXPECT_EQ(NumbersOf(cut), c.left);
        EXPECT_EQ(taken.records.size(), 12 - c.left.size());
        const track::Track back = PutBack(cut, taken);
        EXPECT_EQ(NumbersOf(back), NumbersOf(t));
        EXPECT_EQ(track::TrcBytes(back).Value(), track::TrcBytes(t).Value());
        // Taken again, the same comes out: redo after undo.
        TakenRecords again;
        EXPECT_EQ(track::TrcBytes(TakeRecords(back, c.drop, again)).Value(), track::TrcBytes(cut).Value());
    }
}

TEST(TrackEdits, EveryEditUndoneGivesTheSameBytes)
{
    track::Track t = Numbered(9);
    t.header.raw[130] = 0x42;
    const std::string bytes = track::TrcBytes(t).Value();
    // Reverse twice, split and joined, renamed and renamed back.
    EXPECT_EQ(track::TrcBytes(Reverse(Reverse(t))).Value(), bytes);
    const std::vector<track::Track> pieces = SplitAt(t, std::vector<std::uint32_t>{2, 5});
    EXPECT_EQ(track::TrcBytes(Join(std::vector<const track::Track*>{&pieces[0], &pieces[1], &pieces[2]})).Value(), bytes);
    const track::Track renamed = Rename(t, "other").Value();
    EXPECT_NE(track::TrcBytes(renamed).Value(), bytes);
    EXPECT_EQ(track::TrcBytes(Rename(renamed, t.header.dataName).Value()).Value(), bytes);
}

TEST(TrackEdits, ARecordHeldInPartAndTheMissingOnesAreNeverKept)
{
    track::Track t = Numbered(5);
    t.header.pointCount = 40;
    t.wholeRecords = 4;  // record 5 is held in part; 6 to 40 are missing
    ASSERT_TRUE(t.Truncated());
    for (const track::Track& edited : {KeepRecords(t, std::vector<bool>(40, true)), Reverse(t), Join(std::vector<const track::Track*>{&t})}) {
        EXPECT_EQ(edited.records.size(), 4u);
        EXPECT_FALSE(edited.Truncated());
        EXPECT_EQ(edited.PointCount(), 4u);
    }
}

TEST(TrackEdits, JoinTakesTheFirstHeaderAndMayPassTheFormatsLimit)
{
    track::Track a = Numbered(3, "first");
    track::Track b = Numbered(2, "second");
    a.header.raw[120] = 1;
    b.header.raw[120] = 2;
    track::Track unlisted;
    const track::Track joined = Join(std::vector<const track::Track*>{&a, &unlisted, &b, &a});
    EXPECT_EQ(NumbersOf(joined), (std::vector<int>{0, 1, 2, 0, 1, 0, 1, 2}));
    EXPECT_EQ(joined.name, "first");
    EXPECT_EQ(joined.header.raw[120], 1);
    EXPECT_FALSE(Join(std::vector<const track::Track*>{}).Listed());

    // 40,000 and 30,000 points: one track of 70,000 in memory, which the track file refuses.
    const track::Track big = TableTrack(std::vector<Step>(40000, Step{}));
    const track::Track other = TableTrack(std::vector<Step>(30000, Step{1, 1}));
    const track::Track huge = Join(std::vector<const track::Track*>{&big, &other});
    EXPECT_EQ(huge.records.size(), 70000u);
    EXPECT_EQ(huge.PointCount(), 70000u);
    EXPECT_FALSE(huge.Truncated());
    EXPECT_FALSE(track::TrcBytes(huge).Ok());
}

TEST(TrackEdits, RenameSetsTheDataNameAndTheShownNameWithinTheFormatsLimit)
{
    const track::Track t = Numbered(3);
    const Result<track::Track> renamed = Rename(t, test::Utf8ToCp932("朝の散歩"));
    ASSERT_TRUE(renamed.Ok());
    EXPECT_EQ(renamed->header.dataName, test::Utf8ToCp932("朝の散歩"));
    EXPECT_EQ(renamed->name, "朝の散歩");
    EXPECT_EQ(NumbersOf(*renamed), (std::vector<int>{0, 1, 2}));
    const Result<track::Track> cleared = Rename(t, "");
    ASSERT_TRUE(cleared.Ok());
    EXPECT_EQ(cleared->name, "numbered");  // the file's name stands in
    EXPECT_FALSE(Rename(t, test::Utf8ToCp932("あいうえおかきくけこさ")).Ok());
}

TEST(DropAndSplitRules, ParseAsTyped)
{
    const Result<DropRules> all = ParseDropRules("nofix,offearth,dups,spikes,still");
    ASSERT_TRUE(all.Ok());
    EXPECT_TRUE(all->noFix && all->offEarth && all->repeats);
    EXPECT_EQ(all->spikeMetres, kSpikeMetres);
    EXPECT_EQ(all->stillRadius, kStillRadiusMetres);
    EXPECT_EQ(all->stillMinPoints, kStillMinPoints);
    const Result<DropRules> tuned = ParseDropRules("spikes:250,still:12.5:40");
    ASSERT_TRUE(tuned.Ok());
    EXPECT_FALSE(tuned->noFix);
    EXPECT_EQ(tuned->spikeMetres, 250);
    EXPECT_EQ(tuned->stillRadius, 12.5);
    EXPECT_EQ(tuned->stillMinPoints, 40);
    EXPECT_TRUE(ParseDropRules("still:50")->stillRadius == 50.0);
    for (const char* bad : {"", "nofix,", "spike", "spikes:", "spikes:0", "spikes:-5", "spikes:1:2", "still:30:2",
                            "still:30:x", "still:nan", "dups:1", "NOFIX", "still:inf"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseDropRules(bad).Ok());
    }
    EXPECT_EQ(ParseSplitRule("gap:2000").Ok() ? *ParseSplitRule("gap:2000") : 0.0, 2000.0);
    for (const char* bad : {"", "gap", "gap:", "gap:0", "time:60", "gap:1km"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseSplitRule(bad).Ok());
    }
}

TEST(ApplyEdits, RunsPointsDropJoinSplitAndNameInThatOrder)
{
    // Two files: a walk with a spike, and a walk 5 km off with a record before its fix.
    track::Track a = TableTrack(Line({0, 0}, 10, 8, 0), "a");
    a.records[4].longitude += 700;
    track::Track b = TableTrack(Line({1300, 0}, 10, 8, 0), "b");
    b.records[0] = {0, 0};
    EditOptions options;
    options.points = "2-";                 // leaves out a's first point and b's no-fix record
    options.drop = *ParseDropRules("spikes,nofix");
    options.join = true;
    options.splitGapMetres = 1000;
    options.name = "joined";
    const Result<std::vector<track::Track>> edited = ApplyEdits({a, b}, options, nullptr);
    ASSERT_TRUE(edited.Ok()) << edited.Failure().message;
    ASSERT_EQ(edited->size(), 2u);
    EXPECT_EQ((*edited)[0].records.size(), 8u);  // 9 kept, less the spike
    EXPECT_EQ((*edited)[1].records.size(), 9u);
    EXPECT_EQ((*edited)[0].records[0], a.records[1]);
    EXPECT_EQ((*edited)[1].records[0], b.records[1]);
    for (const track::Track& t : *edited)
        EXPECT_EQ(t.header.dataName, "joined");

    // Without the join each file splits on its own: no gap in either.
    options.join = false;
    EXPECT_EQ(ApplyEdits({a, b}, options, nullptr)->size(), 2u);
    options.splitGapMetres = 20;  // every 31 m step
    EXPECT_EQ(ApplyEdits({a}, options, nullptr)->size(), 8u);

    EditOptions past;
    past.points = "11";
    const Result<std::vector<track::Track>> refused = ApplyEdits({a, b}, past, nullptr);
    ASSERT_FALSE(refused.Ok());
    EXPECT_NE(refused.Failure().message.find("a.trc"), std::string::npos);
    EditOptions tooLong;
    tooLong.name = std::string(21, 'n');
    EXPECT_FALSE(ApplyEdits({a}, tooLong, nullptr).Ok());
}

}  // namespace
}  // namespace zelm::edit
