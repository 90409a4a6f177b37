// Fuzzes writing track files back: whatever the bytes, a file whose count matches the records it
// holds is written back byte for byte; any other file is written as a whole one that reads back
// to the same header fields and records; and the edits that only move records (split, join,
// reverse twice) give the same bytes back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "edit/track_edits.h"
#include "fuzz/require.h"
#include "track/byte_source.h"
#include "track/track.h"
#include "track/trc_writer.h"

namespace track = zelm::track;
namespace edit = zelm::edit;

using zelm::fuzz::Require;

namespace {

class MemorySource final : public track::ByteSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) override
    {
        const std::size_t take = std::min(n, bytes_.size() - at_);
        std::memcpy(dst, bytes_.data() + at_, take);
        at_ += take;
        return static_cast<std::ptrdiff_t>(take);
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

track::Track Read(std::string bytes)
{
    return track::ReadTrack(track::TrackFile(std::make_unique<MemorySource>(std::move(bytes))), "fuzz.trc");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const track::Track read = Read(input);
    if (!read.Listed())
        return 0;
    const zelm::Result<std::string> written = track::TrcBytes(read);
    Require(written.Ok(), "every track read can be written");
    const std::size_t claimed = 144 + 8 * std::size_t{read.header.pointCount};
    if (!read.Truncated() && input.size() >= claimed)
        Require(*written == input.substr(0, claimed), "a file whose count matches comes back byte for byte");

    const track::Track back = Read(*written);
    Require(back.Listed() && !back.Truncated(), "what is written reads as a whole file");
    Require(back.header.dateTime == read.header.dateTime, "the date bytes read back the same");
    Require(back.header.dataName == read.header.dataName, "the data name reads back the same");
    Require(back.records.size() == edit::WholeRecords(read), "the whole records are written");
    Require(std::equal(back.records.begin(), back.records.end(), read.records.begin()), "each record's bytes are kept");
    Require(track::TrcBytes(back).Value() == *written, "writing again changes nothing");

    // Cuts at every 7th record and joined again, and reversed twice: the same file.
    std::vector<std::uint32_t> cuts;
    for (std::uint32_t i = 0; i < back.records.size(); i += 7)
        cuts.push_back(i);
    const std::vector<track::Track> pieces = edit::SplitAt(back, cuts);
    std::vector<const track::Track*> all;
    for (const track::Track& piece : pieces)
        all.push_back(&piece);
    Require(track::TrcBytes(edit::Join(all)).Value() == *written, "split and joined, a track is the same");
    Require(track::TrcBytes(edit::Reverse(edit::Reverse(back))).Value() == *written, "reversed twice, a track is the same");
    return 0;
}
