// The streaming listing: the same bytes as the window's listing, in whole entries per piece.
#include <gtest/gtest.h>

#include <vector>

#include "formats/listing_writer.h"
#include "tests/support/test_files.h"
#include "formats/text_sink.h"
#include "track/track_listing.h"
#include "track/track.h"
#include "formats/track_feed.h"
#include "formats/track_info.h"

namespace zelm {
namespace {

using formats::ListingWriter;
using test::TempDir;
using test::TrackBytes;
using test::Utf8ToCp932;

// Keeps every piece it is handed, so that where pieces end can be checked.
class PieceSink : public formats::TextSink {
public:
    using TextSink::TextSink;
    ~PieceSink() override = default;

    std::vector<std::string> pieces;

protected:
    bool Drain(std::string_view piece) override
    {
        pieces.emplace_back(piece);
        return true;
    }
};

// Streams the tracks at paths through a ListingWriter into a sink of `capacity` bytes.
std::vector<std::string> Stream(const std::vector<std::string>& paths, std::size_t capacity)
{
    PieceSink sink(capacity);
    ListingWriter writer(sink);
    writer.BeginDocument({});
    for (const std::string& path : paths) {
        const track::Track track = track::ReadTrack(path);
        EXPECT_EQ(track.outcome, track::LoadOutcome::Listed) << path;
        formats::WriteTrack(formats::MakeTrackInfo(track, formats::kDefaultUtcOffsetMinutes), nullptr, writer);
    }
    writer.EndDocument();
    sink.Flush();
    return sink.pieces;
}

std::string Joined(const std::vector<std::string>& pieces)
{
    std::string all;
    for (const auto& p : pieces)
        all += p;
    return all;
}

TEST(ListingWriter, WritesTheWindowsListingInWholeEntries)
{
    TempDir dir;
    const std::vector<std::string> files = {
        dir.Write("walk.trc", TrackBytes()
                                  .DateTime({0x19, 0x98, 0x02, 0x13, 0x01, 0x15, 0x58})
                                  .Count(3)
                                  .Name(Utf8ToCp932("仙台駅から定禅寺通り"))
                                  .Point(0x0FAF14, 0x3D6AD0)
                                  .Point(0, 0)
                                  .Point(0xFFFFFF, 7)
                                  .Bytes()),
        dir.Write("zero.trc", TrackBytes().Count(0).Name("abc\n").Bytes()),
        dir.Write("cut.trc", TrackBytes().Count(40).Point(1, 2).Truncate(150).Bytes()),
        dir.Write("max.trc", "TRAC1.00"),
    };
    std::string expected;
    for (const auto& f : files)
        expected += track::ListTrackFile(f).text;
    // From a buffer barely larger than one entry to the size zelm-list uses.
    for (const std::size_t capacity : {130u, 1000u, 4096u, 65536u}) {
        SCOPED_TRACE(capacity);
        const std::vector<std::string> pieces = Stream(files, capacity);
        EXPECT_EQ(Joined(pieces), expected);
        for (const std::string& piece : pieces) {
            // Each piece ends after an entry, so a converter never sees half a character.
            ASSERT_FALSE(piece.empty());
            ASSERT_EQ(piece.back(), '\n');
            ASSERT_LE(piece.size(), capacity);
        }
    }
}

TEST(TextSink, NeverSplitsAWriteOrAnEntry)
{
    PieceSink sink(8);
    sink.Write("abc");
    sink.Write("defgh");   // fits exactly
    sink.Write("ij");      // drains "abcdefgh" first
    sink.Write("klmnopqrstu");  // larger than the buffer: its own piece, after "ij"
    char* room = sink.Room(5);
    std::memcpy(room, "vwxyz", 5);
    sink.Commit(3);  // only "vwx" is kept
    sink.Put('!');
    EXPECT_TRUE(sink.Flush());
    EXPECT_EQ(sink.pieces, (std::vector<std::string>{"abcdefgh", "ij", "klmnopqrstu", "vwx!"}));
}

}  // namespace
}  // namespace zelm
