// Edits of whole tracks: point ranges, keeping and dropping records, join, split, reverse, rename,
// and the command line's edits in their order. Every edit keeps each kept record's bytes.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "edit/track_edits.h"
#include "edit/typed_text.h"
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
    // Builds the same northward line the other tables walk, then stamps each record with its own
    // index so later checks can follow records through an edit.
    track::Track t = TableTrack(Line({0, 0}, count, 8, 0), name);
    for (std::size_t i = 0; i < t.records.size(); ++i) {
        // The index goes in the longitude's spare byte and its complement, 0xFF minus the index,
        // in the latitude's, so record 3 carries 3 and 252; the byte cast wraps past 255, and the
        // tracks here stay far below that.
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
        // A record whose two spare bytes no longer pair up fails here, so a test catches bytes
        // that were mixed between records or rewritten, not only records out of order.
        EXPECT_EQ(p.latSpare, 0xFF - p.lonSpare);
        numbers.push_back(p.lonSpare);
    }
    return numbers;
}

// The one-argument parse gives 1-based ranges whose end is empty when open; the form taking a
// point count turns them into 0-based record ranges and closes an open end on the last record.
TEST(PointRanges, ParseAsTypedAndCheckAgainstTheTrack)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<PointRange> ranges;
    };
    // Only digits, single hyphens and commas pass: the largest 32-bit value is accepted and one
    // more is refused, as are zero, a reversed range, a leading space, a sign and a decimal.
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
    // Each bound drops by one, and the open range 398- over 400 points ends on record 399.
    EXPECT_EQ(*runs, (std::vector<RecordRange>{{9, 19}, {49, 49}, {397, 399}}));
    // Point 400 of 400 is the last point and passes; 401 is refused, and its message names the
    // number that runs past.
    EXPECT_TRUE(ParsePointRanges("400", 400).Ok());
    const Result<std::vector<RecordRange>> past = ParsePointRanges("10-20,401", 400);
    ASSERT_FALSE(past.Ok());
    EXPECT_NE(past.Failure().message.find("401"), std::string::npos);
    // An open range whose start lies beyond the track is refused just like a closed one that ends
    // beyond it.
    EXPECT_FALSE(ParsePointRanges("398-", 397).Ok());
    EXPECT_FALSE(ParsePointRanges("1-401", 400).Ok());
    // With 8 points the range 5-9 runs past the end, and the value expected back is its end, 9.
    EXPECT_EQ(PastTheEnd(std::vector<PointRange>{{1, 3}, {5, 9}}, 8), 9u);
}

TEST(TrackEdits, KeepDropReverseAndSplitKeepTheRecordsBytesAndTheHeader)
{
    track::Track t = Numbered(10);
    // A marked header byte lets the checks below see that every piece carries the input's header.
    t.header.raw[100] = 0x5A;
    // MarksOf spreads the ranges over a 10-long mask; KeepRecords keeps the marked records 1, 2
    // and 8.
    EXPECT_EQ(NumbersOf(KeepRecords(t, MarksOf(std::vector<RecordRange>{{1, 2}, {8, 8}}, 10))), (std::vector<int>{1, 2, 8}));
    // The indices to drop are unsorted and hold a duplicate 4 and an out-of-range 77; only 0, 4
    // and 9 go.
    EXPECT_EQ(NumbersOf(DropRecords(t, std::vector<std::uint32_t>{9, 0, 4, 4, 77})), (std::vector<int>{1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(NumbersOf(Reverse(t)), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // A cut at 0, a repeated 3, and cuts at 10 and 12 at or past the end make no empty pieces, so
    // only the cuts at 3 and 7 count, giving three pieces.
    const std::vector<track::Track> pieces = SplitAt(t, std::vector<std::uint32_t>{0, 3, 3, 7, 10, 12});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(NumbersOf(pieces[0]), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(NumbersOf(pieces[1]), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(NumbersOf(pieces[2]), (std::vector<int>{7, 8, 9}));
    for (const track::Track& piece : pieces) {
        EXPECT_EQ(piece.header.raw[100], 0x5A);
        EXPECT_EQ(piece.name, t.name);
        // Each piece's point count matches the records it holds, so a piece is never marked
        // truncated.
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
        // TakenRecords holds the removed records so that PutBack can set them back in their old
        // places.
        TakenRecords taken;
        const track::Track cut = TakeRecords(t, c.drop, taken);
        EXPECT_EQ(NumbersOf(cut), c.left);
        // The index 12 lies past the end and takes nothing, so only one record is held.
        EXPECT_EQ(taken.records.size(), 12 - c.left.size());
        const track::Track back = PutBack(cut, taken);
        EXPECT_EQ(NumbersOf(back), NumbersOf(t));
        // Comparing the written file bytes also checks that the header's point count came back
        // with the records.
        EXPECT_EQ(track::TrcBytes(back).Value(), track::TrcBytes(t).Value());
        // Taken again, the same comes out: redo after undo.
        TakenRecords again;
        // Taking the same indices out of the restored track must write exactly the bytes of the
        // first cut.
        EXPECT_EQ(track::TrcBytes(TakeRecords(back, c.drop, again)).Value(), track::TrcBytes(cut).Value());
    }
}

TEST(TrackEdits, EveryEditUndoneGivesTheSameBytes)
{
    track::Track t = Numbered(9);
    // A marked header byte must survive every round trip below.
    t.header.raw[130] = 0x42;
    const std::string bytes = track::TrcBytes(t).Value();
    // Reverse twice, split and joined, renamed and renamed back.
    EXPECT_EQ(track::TrcBytes(Reverse(Reverse(t))).Value(), bytes);
    const std::vector<track::Track> pieces = SplitAt(t, std::vector<std::uint32_t>{2, 5});
    // Cuts at 2 and 5 give pieces of 2, 3 and 4 records; joined, they must write the original file
    // byte for byte.
    EXPECT_EQ(track::TrcBytes(Join(std::vector<const track::Track*>{&pieces[0], &pieces[1], &pieces[2]})).Value(), bytes);
    const track::Track renamed = Rename(t, "other").Value();
    EXPECT_NE(track::TrcBytes(renamed).Value(), bytes);
    // Setting the original data name again undoes the rename completely.
    EXPECT_EQ(track::TrcBytes(Rename(renamed, t.header.dataName).Value()).Value(), bytes);
}

// The counts and records of a track, as an undo must give them back.
struct Held {
    std::vector<int> numbers;
    // The count of whole records; the track counts as truncated when this is below pointCount.
    std::uint32_t whole = 0;
    std::uint16_t pointCount = 0;
    friend bool operator==(const Held&, const Held&) = default;
};
Held HeldBy(const track::Track& t) { return {NumbersOf(t), t.wholeRecords, t.header.pointCount}; }
// GoogleTest finds this overload by argument lookup, so it prints a Held readably when a
// comparison fails.
void PrintTo(const Held& h, std::ostream* out)
{
    *out << "{records";
    for (int n : h.numbers)
        *out << ' ' << n;
    *out << ", whole " << h.whole << ", count " << h.pointCount << '}';
}

TEST(TrackEdits, ARecordHeldInPartStaysInPartAtTheEndAndEveryEditIsTakenBackExactly)
{
    track::Track t = Numbered(6);
    t.header.pointCount = 40;
    // Six records are held but only five are whole; the header still promises 40 points.
    t.wholeRecords = 5;  // record 6 is held in part; 7 to 40 are missing
    ASSERT_TRUE(t.Truncated());
    const track::Track other = Numbered(2, "other");
    struct Case {
        const char* label;
        std::function<track::Track(const track::Track&)> edit;
        Held edited;
        std::function<track::Track(const track::Track&)> undo;  // none: no way back
    };
    // These holders are captured by reference and shared between an edit and its undo, so each
    // undo depends on its own edit having run first in the loop below.
    TakenRecords taken, partTaken, joinTaken;
    std::vector<track::Track> pieces;
    const Case cases[] = {
        {"two whole records taken", [&](const track::Track& x) { return TakeRecords(x, Indices{1, 2}, taken); },
         {{0, 3, 4, 5}, 3, 4}, [&](const track::Track& x) { return PutBack(x, taken); }},
        {"the record held in part taken", [&](const track::Track& x) { return TakeRecords(x, Indices{5}, partTaken); },
         {{0, 1, 2, 3, 4}, 5, 5}, [&](const track::Track& x) { return PutBack(x, partTaken); }},
        {"reversed", [](const track::Track& x) { return Reverse(x); }, {{4, 3, 2, 1, 0, 5}, 5, 40},
         [](const track::Track& x) { return Reverse(x); }},
        {"split, the last piece",
         [&](const track::Track& x) {
             // The pieces are kept outside the lambda for the undo to rejoin; this case expects
             // the last piece to hold the part record as its own last, with 3 whole records and a
             // count of 4.
             pieces = SplitAt(x, Indices{2});
             return pieces.back();
         },
         {{2, 3, 4, 5}, 3, 4},
         [&](const track::Track&) {
             // Rejoin receives the original point count of 40 and the whole count of 5, which
             // neither piece's header holds any longer.
             return Rejoin(std::vector<const track::Track*>{&pieces[0], &pieces[1]}, 40, 5);
         }},
        {"joined with another", [&](const track::Track& x) { return Join(std::vector<const track::Track*>{&x, &other}, &joinTaken); },
         {{0, 1, 2, 3, 4, 0, 1}, 7, 7}, [&](const track::Track& x) { return Unjoin(x, 5, joinTaken); }},
        {"renamed", [](const track::Track& x) { return WithDataName(x, "other"); }, {{0, 1, 2, 3, 4, 5}, 5, 40},
         [&](const track::Track& x) { return WithDataName(x, t.header.dataName); }},
        {"every record held kept", [](const track::Track& x) { return KeepRecords(x, std::vector<bool>(6, true)); },
         {{0, 1, 2, 3, 4, 5}, 5, 6}, nullptr},
        {"the whole ones kept", [](const track::Track& x) { return KeepRecords(x, std::vector<bool>(5, true)); },
         {{0, 1, 2, 3, 4}, 5, 5}, nullptr},
        {"whole only, as the command line edits", [](const track::Track& x) { return WholeOnly(x); }, {{0, 1, 2, 3, 4}, 5, 5},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Per the table, taking records, splitting and keeping all six leave the point count at
        // the number of records held, while reversing and renaming keep 40; the part record stays
        // at the end in every case.
        const track::Track edited = c.edit(t);
        EXPECT_EQ(HeldBy(edited), c.edited);
        // Truncation follows from the counts alone: a track is truncated exactly when whole
        // records fall short of the point count.
        EXPECT_EQ(edited.Truncated(), c.edited.whole < c.edited.pointCount);
        if (c.undo) {
            const track::Track back = c.undo(edited);
            EXPECT_EQ(HeldBy(back), HeldBy(t));
            EXPECT_EQ(back.header.raw, t.header.raw);
            EXPECT_EQ(back.name, t.name);
        }
    }
    // The first piece of a split holds only whole records.
    EXPECT_EQ(HeldBy(pieces.front()), (Held{{0, 1}, 2, 2}));

    // The command line edits only the whole records: an edited track is never truncated.
    EditOptions rename;
    rename.name = "renamed";
    // A rename alone still trims the edited track to its five whole records.
    const Result<std::vector<track::Track>> edited = ApplyEdits({t}, rename, nullptr);
    ASSERT_TRUE(edited.Ok());
    EXPECT_EQ(HeldBy(edited->front()), (Held{{0, 1, 2, 3, 4}, 5, 5}));
    EXPECT_FALSE(edited->front().Truncated());
}

TEST(TrackEdits, JoinTakesTheFirstHeaderAndMayPassTheFormatsLimit)
{
    track::Track a = Numbered(3, "first");
    track::Track b = Numbered(2, "second");
    a.header.raw[120] = 1;
    b.header.raw[120] = 2;
    track::Track unlisted;
    // The default-built unlisted track adds nothing, the same track may come twice, and the name
    // and header are taken from the first.
    const track::Track joined = Join(std::vector<const track::Track*>{&a, &unlisted, &b, &a});
    EXPECT_EQ(NumbersOf(joined), (std::vector<int>{0, 1, 2, 0, 1, 0, 1, 2}));
    EXPECT_EQ(joined.name, "first");
    EXPECT_EQ(joined.header.raw[120], 1);
    // Joining nothing gives an unlisted track.
    EXPECT_FALSE(Join(std::vector<const track::Track*>{}).Listed());

    // 40,000 and 30,000 points: one track of 70,000 in memory, which the track file refuses.
    const track::Track big = TableTrack(std::vector<Step>(40000, Step{}));
    const track::Track other = TableTrack(std::vector<Step>(30000, Step{1, 1}));
    const track::Track huge = Join(std::vector<const track::Track*>{&big, &other});
    EXPECT_EQ(huge.records.size(), 70000u);
    // In memory the joined track counts all 70,000 points; only writing it as a file fails.
    EXPECT_EQ(huge.PointCount(), 70000u);
    EXPECT_FALSE(huge.Truncated());
    EXPECT_FALSE(track::TrcBytes(huge).Ok());
}

TEST(TrackEdits, RenameSetsTheDataNameAndTheShownNameWithinTheFormatsLimit)
{
    const track::Track t = Numbered(3);
    // The data name holds CP932 bytes while the shown name is the same text in UTF-8.
    const Result<track::Track> renamed = Rename(t, test::Utf8ToCp932("朝の散歩"));
    ASSERT_TRUE(renamed.Ok());
    EXPECT_EQ(renamed->header.dataName, test::Utf8ToCp932("朝の散歩"));
    EXPECT_EQ(renamed->name, "朝の散歩");
    EXPECT_EQ(NumbersOf(*renamed), (std::vector<int>{0, 1, 2}));
    const Result<track::Track> cleared = Rename(t, "");
    ASSERT_TRUE(cleared.Ok());
    // An empty data name leaves the shown name to fall back on the file's name.
    EXPECT_EQ(cleared->name, "numbered");  // the file's name stands in
    // Eleven kana take two bytes each in CP932, too long for the header's name.
    EXPECT_FALSE(Rename(t, test::Utf8ToCp932("あいうえおかきくけこさ")).Ok());
}

TEST(DropAndSplitRules, ParseAsTyped)
{
    const Result<DropRules> all = ParseDropRules("nofix,offearth,dups,spikes,still");
    ASSERT_TRUE(all.Ok());
    EXPECT_TRUE(all->On(Rule::NoFix) && all->On(Rule::OffEarth) && all->On(Rule::Repeats));
    EXPECT_TRUE(all->On(Rule::Spikes) && all->On(Rule::Still));
    // Rules typed without figures take the default figures.
    EXPECT_EQ(all->Figure(Rule::Spikes, 0), kSpikeMetres);
    EXPECT_EQ(all->Figure(Rule::Still, 0), kStillRadiusMetres);
    EXPECT_EQ(all->Figure(Rule::Still, 1), kStillMinPoints);
    EXPECT_EQ(*all, DropRules::All());
    const Result<DropRules> tuned = ParseDropRules("spikes:250,still:12.5:40");
    ASSERT_TRUE(tuned.Ok());
    EXPECT_FALSE(tuned->On(Rule::NoFix));
    EXPECT_TRUE(tuned->On(Rule::Spikes) && tuned->On(Rule::Still));
    EXPECT_EQ(tuned->Figure(Rule::Spikes, 0), 250);
    EXPECT_EQ(tuned->Figure(Rule::Still, 0), 12.5);
    EXPECT_EQ(tuned->Figure(Rule::Still, 1), 40);
    // Spikes and still need places and are the geographic rules; nofix and dups work on raw
    // records alone.
    EXPECT_TRUE(tuned->Geographic());
    EXPECT_FALSE(ParseDropRules("nofix,dups")->Geographic());
    // A single figure for still sets only the radius, leaving the minimum point count at its
    // default.
    EXPECT_EQ(ParseDropRules("still:50")->Figure(Rule::Still, 0), 50.0);
    EXPECT_EQ(ParseDropRules("still:50")->Figure(Rule::Still, 1), kStillMinPoints);
    EXPECT_FALSE(DropRules().Any());
    // The table names each rule once, in the order of Rule.
    for (std::size_t i = 0; i < Rules().size(); ++i)
        EXPECT_EQ(Rules()[i].rule, static_cast<Rule>(i));
    // Zero, negative, NaN and infinite figures, figures on rules that take none, extra figures, a
    // point count of 2 and an uppercase name are all refused; a count of 3 passes in the round
    // trip below.
    for (const char* bad : {"", "nofix,", "spike", "spikes:", "spikes:0", "spikes:-5", "spikes:1:2", "still:30:2",
                            "still:30:x", "still:nan", "dups:1", "NOFIX", "still:inf"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseDropRules(bad).Ok());
    }
    // Written back as text (the command line zelm-list hands on), each reads as it was.
    for (const char* typed : {"nofix", "dups,still", "spikes:250,still:12.5:40", "offearth,spikes:0.1",
                              "still:1234567890123.25:3", "nofix,offearth,dups,spikes,still"}) {
        SCOPED_TRACE(typed);
        const DropRules rules = ParseDropRules(typed).Value();
        // The text must carry figures at full precision, so that values like 0.1 or
        // 1234567890123.25 read back equal.
        const Result<DropRules> again = ParseDropRules(DropRulesText(rules));
        ASSERT_TRUE(again.Ok()) << DropRulesText(rules);
        EXPECT_EQ(*again, rules);
    }
    for (const double metres : {0.1, 2000.0, 12.345678901234567, 1e15})
        EXPECT_EQ(*ParseSplitRule("gap:" + typed::MetresText(metres)), metres);
    EXPECT_EQ(ParseSplitRule("gap:2000").Ok() ? *ParseSplitRule("gap:2000") : 0.0, 2000.0);
    // Only the gap rule is known, with a positive figure and no unit.
    for (const char* bad : {"", "gap", "gap:", "gap:0", "time:60", "gap:1km"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseSplitRule(bad).Ok());
    }
}

TEST(TrackEdits, SplitEveryNPointsCutsPiecesOfNWithTheRestLast)
{
    struct Case {
        std::uint32_t count, n;
        Indices cuts;
    };
    const Case cases[] = {
        {10, 3, {3, 6, 9}},  // 3 + 3 + 3 + 1
        {9, 3, {3, 6}},      // an even cut leaves no empty piece
        {4, 3, {3}},
        {3, 3, {}},          // N points or fewer: whole
        {2, 3, {}},
        {0, 3, {}},
        {5, 1, {1, 2, 3, 4}},
        {5, 0, {}},
        {65535, 65534, {65534}},
        {65535, 2, {}},  // checked below by count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " every " + std::to_string(c.n));
        // CutsEvery puts cuts at each multiple of n below the count: 10 every 3 gives 3, 6 and 9;
        // a count of n or fewer, or n of zero, gives none.
        const Indices cuts = CutsEvery(c.count, c.n);
        if (c.count == 65535 && c.n == 2) {
            // 65535 every 2 cuts at 2, 4 and so on up to 65534, 32767 cuts in all.
            ASSERT_EQ(cuts.size(), 32767u);
            EXPECT_EQ(cuts.front(), 2u);
            EXPECT_EQ(cuts.back(), 65534u);
            continue;
        }
        EXPECT_EQ(cuts, c.cuts);
    }
    // The pieces, one after another, are the records of the track, bytes and all.
    const track::Track t = Numbered(11);
    // Cuts at 4 and 8 split 11 records into 4, 4 and 3.
    const std::vector<track::Track> pieces = SplitAt(t, CutsEvery(11, 4));
    ASSERT_EQ(pieces.size(), 3u);
    std::vector<int> numbers;
    for (const track::Track& piece : pieces) {
        EXPECT_EQ(piece.header.pointCount, piece.records.size());
        for (const int n : NumbersOf(piece))
            numbers.push_back(n);
    }
    EXPECT_EQ(pieces[0].records.size(), 4u);
    EXPECT_EQ(pieces[2].records.size(), 3u);
    EXPECT_EQ(numbers, NumbersOf(t));

    // Accepted sizes run from 2 to 65535; 1 and anything beyond 65535 are refused, as are signs,
    // decimals, spaces and an uppercase name.
    for (const auto& [typed, n] : std::initializer_list<std::pair<const char*, std::uint32_t>>{
             {"every:2", 2}, {"every:500", 500}, {"every:65535", 65535}})
        EXPECT_EQ(ParseSplitEvery(typed).Ok() ? *ParseSplitEvery(typed) : 0u, n) << typed;
    for (const char* bad : {"", "every", "every:", "every:0", "every:1", "every:65536", "every:-3", "every:3.5",
                            "every: 3", "every:3x", "gap:3", "Every:3", "every:99999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseSplitEvery(bad).Ok());
    }
}

TEST(ApplyEdits, SplitEveryNPointsAfterTheOtherEditsAndOnlyTheListedTracks)
{
    // Joined first (8 + 8 less a's first point: 15 records), then cut every 6 points.
    const track::Track a = Numbered(8, "a"), b = Numbered(8, "b");
    EditOptions options;
    options.points = "2-";
    options.join = true;
    options.splitEvery = 6;
    const Result<std::vector<track::Track>> edited = ApplyEdits({a, b}, options, nullptr);
    ASSERT_TRUE(edited.Ok()) << edited.Failure().message;
    ASSERT_EQ(edited->size(), 3u);
    EXPECT_EQ((*edited)[0].records.size(), 6u);
    EXPECT_EQ((*edited)[1].records.size(), 6u);
    EXPECT_EQ((*edited)[2].records.size(), 2u);
    // The last piece ends the joined track, holding b's records 6 and 7.
    EXPECT_EQ(NumbersOf((*edited)[2]), (std::vector<int>{6, 7}));
    // A track of N points or fewer stays as it was.
    options = {};
    options.splitEvery = 8;
    // A track of exactly 8 points, split every 8, stays one piece.
    ASSERT_EQ(ApplyEdits({a}, options, nullptr)->size(), 1u);
    EXPECT_EQ(NumbersOf(ApplyEdits({a}, options, nullptr)->front()), NumbersOf(a));
    EXPECT_TRUE(options.Any());
    // Splitting by count needs no places, so this options set is not geographic.
    EXPECT_FALSE(options.Geographic());
}

TEST(ApplyEdits, RunsPointsDropJoinSplitAndNameInThatOrder)
{
    // Two files: a walk with a spike, and a walk 5 km off with a record before its fix.
    track::Track a = TableTrack(Line({0, 0}, 10, 8, 0), "a");
    // About 2.2 km east and back, record 4 becomes a spike.
    a.records[4].longitude += 700;
    track::Track b = TableTrack(Line({1300, 0}, 10, 8, 0), "b");
    // The no-fix record of b is its first, which the points range also removes.
    b.records[0] = {0, 0};
    EditOptions options;
    options.points = "2-";                 // leaves out a's first point and b's no-fix record
    options.drop = *ParseDropRules("spikes,nofix");
    options.join = true;
    options.splitGapMetres = 1000;
    options.name = "joined";
    const Result<std::vector<track::Track>> edited = ApplyEdits({a, b}, options, nullptr);
    ASSERT_TRUE(edited.Ok()) << edited.Failure().message;
    // The two walks lie 5 km apart, so once joined the 1000 m gap rule splits them back into two
    // tracks.
    ASSERT_EQ(edited->size(), 2u);
    EXPECT_EQ((*edited)[0].records.size(), 8u);  // 9 kept, less the spike
    EXPECT_EQ((*edited)[1].records.size(), 9u);
    // Each result begins at the second record of its file, as the points range leaves them.
    EXPECT_EQ((*edited)[0].records[0], a.records[1]);
    EXPECT_EQ((*edited)[1].records[0], b.records[1]);
    for (const track::Track& t : *edited)
        EXPECT_EQ(t.header.dataName, "joined");

    // Without the join each file splits on its own: no gap in either.
    options.join = false;
    // Unjoined, neither file holds a gap above 1000 m, so each stays a single track.
    EXPECT_EQ(ApplyEdits({a, b}, options, nullptr)->size(), 2u);
    options.splitGapMetres = 20;  // every 31 m step
    // The eight records that a keeps lie 31 m apart, over 20 m, so every one becomes a piece of
    // its own.
    EXPECT_EQ(ApplyEdits({a}, options, nullptr)->size(), 8u);

    EditOptions past;
    past.points = "11";
    const Result<std::vector<track::Track>> refused = ApplyEdits({a, b}, past, nullptr);
    ASSERT_FALSE(refused.Ok());
    // Point 11 is past a's ten points, and the refusal names that file.
    EXPECT_NE(refused.Failure().message.find("a.trc"), std::string::npos);
    EditOptions tooLong;
    // A data name of 21 single-byte characters is refused.
    tooLong.name = std::string(21, 'n');
    EXPECT_FALSE(ApplyEdits({a}, tooLong, nullptr).Ok());
}

}  // namespace
}  // namespace zelm::edit
