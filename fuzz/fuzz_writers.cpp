// Fuzzes every output format over arbitrary track bytes: the listing must be the window's to the
// byte, every other format valid UTF-8 with no stray control character, each document closed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "track/cp932.h"
#include "cli/list_options.h"
#include "text/printable.h"
#include "fuzz/bounded_input.h"
#include "fuzz/require.h"
#include "geo/datum.h"
#include "formats/text_sink.h"
#include "track/track_file.h"
#include "formats/track_info.h"
#include "track/track_listing.h"
#include "formats/track_feed.h"
#include "track/track.h"
#include "fuzz/utf8_checks.h"
#include "formats/format_registry.h"

namespace track = zelm::track;
namespace text = zelm::text;

using zelm::fuzz::Require;

namespace {

// The input as a regular file that costs no disk, read through its descriptor.
class MemFile {
public:
    MemFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("track", MFD_CLOEXEC))
    {
        Require(fd_ >= 0, "memfd_create works");
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            Require(n > 0, "the input can be written to the memfd");
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemFile() { ::close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// The options a run converts with, taken from header bytes 8 to 11, which the format skips: the
// datum and the picture's size are fuzzed with the track.
struct Options {
    const zelm::geo::DatumShift* shift = nullptr;  // the Tokyo datum's, or none
    int width = 200, height = 150;
};

Options OptionsOf(const std::vector<std::uint8_t>& bytes)
{
    Options options;
    if (bytes.size() < 12)
        return options;
    static const std::optional<zelm::geo::DatumShift> tokyo = []() -> std::optional<zelm::geo::DatumShift> {
        zelm::Result<zelm::geo::DatumShift> shift = zelm::geo::DatumShift::Create(zelm::geo::Datum::Tokyo);
        if (!shift)
            return std::nullopt;
        return std::move(shift).Value();
    }();
    // PROJ converts a point in microseconds, and every format converts each one twice: the shift
    // is fuzzed on inputs of up to 256 records, which keeps a run within a millisecond or so.
    const std::size_t records = bytes.size() > 144 ? (bytes.size() - 144) / 8 : 0;
    if ((bytes[8] & 1) != 0 && tokyo && records <= 256)
        options.shift = &*tokyo;
    // 1 to 4096 pixels a side, the very small and the wide among them.
    options.width = 1 + ((bytes[8] >> 1) << 8 | bytes[9]) % 4096;
    options.height = 1 + (bytes[10] << 8 | bytes[11]) % 4096;
    return options;
}

// Writes the track in `format` as zelm-list would, the document holding it twice (as two files
// named on the command line); returns the text, or nothing when it was not listed. The track is
// read once per input: the reader has a fuzzer of its own, and fifteen opens an input cost a
// quarter of the time.
std::string Convert(const zelm::formats::OutputFormat& format, const track::Track& track, const Options& options)
{
    zelm::formats::StringSink sink(4096);
    const auto writer = format.make(sink);
    zelm::formats::DocumentInfo document;
    document.fileCount = 2;
    document.width = options.width;
    document.height = options.height;
    writer->BeginDocument(document);
    for (int copy = 0; copy < 2; ++copy) {
        if (!track.Listed())
            return {};
        const zelm::formats::TrackInfo info = zelm::formats::MakeTrackInfo(track, zelm::formats::kDefaultUtcOffsetMinutes);
        zelm::formats::WriteTrack(info, format.takesDatum ? options.shift : nullptr, *writer);
    }
    writer->EndDocument();
    sink.Flush();
    return sink.Text();
}

// C0 controls, which neither XML 1.0 nor JSON may hold raw: all but tab, LF and CR. (DEL may.)
bool HasStrayControl(std::string_view text)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A few missing records are enough here: the listing fuzzer covers longer claims.
    const std::vector<std::uint8_t> bytes = zelm::fuzz::WithBoundedClaim(data, size, 8);
    const Options options = OptionsOf(bytes);
    const MemFile file(bytes.data(), bytes.size());
    const std::string path = file.Path();
    const track::TrackListing listing = track::ListTrackFile(path);
    const track::Track track = track::ReadTrack(path);
    track::Cp932Converter converter;

    const std::string streamed = Convert(*zelm::formats::FindOutputFormat("listing"), track, options);
    Require(listing.outcome == track::LoadOutcome::Listed ? streamed == listing.text + listing.text : streamed.empty(),
            "the streamed listing is the window's listing");
    if (listing.outcome != track::LoadOutcome::Listed)
        return 0;

    // How each document ends, where it has a closing tag; every format of the table is fuzzed.
    const auto closing = [](std::string_view name) -> std::string_view {
        if (name == "gpx")
            return "</gpx>\n";
        if (name == "kml")
            return "</kml>\n";
        if (name == "geojson")
            return "]}\n";
        if (name == "svg")
            return "</svg>\n";
        if (name == "html")
            return "</html>\n";
        return "";
    };
    for (const zelm::formats::OutputFormat& f : zelm::formats::OutputFormats()) {
        if (f.written != zelm::formats::TextEncoding::Utf8)
            continue;  // the listing: checked against the window's above
        const std::string text = Convert(f, track, options);
        Require(!text.empty(), "a listed file gives a document");
        Require(zelm::fuzz::IsValidUtf8(text), "every format but the listing is valid UTF-8");
        Require(!HasStrayControl(text), "a document holds no raw control character");
        Require(text.ends_with(closing(f.name)), "the document is closed");
        if (f.name == "html") {
            // The tracks are data in one script element: nothing in them may end or bend it.
            const std::string_view open = "id=\"zelm-data\">";
            const std::size_t start = text.find(open);
            const std::size_t end = text.find("</script>", start);
            Require(start != std::string::npos && end != std::string::npos, "the page holds its data block");
            const std::string_view block = std::string_view(text).substr(start + open.size(), end - start - open.size());
            Require(block.find_first_of("<>&") == std::string_view::npos, "the data block holds no < > or &");
        }
        if (f.name == "summary") {
            std::string cp932;
            converter.AppendCp932(cp932, text);
            const auto lines = [](std::string_view t) { return std::count(t.begin(), t.end(), '\n'); };
            Require(lines(cp932) == lines(text), "the summary keeps its lines in code page 932");
        }
    }

    // What a terminal is shown of the listing holds no control character but LF and TAB.
    std::string shown;
    text::AppendTerminalSafe(shown, track::Cp932ToUtf8(listing.text));
    Require(!text::NeedsTerminalEscapes(shown), "escaped text needs no more escapes");
    for (const char ch : shown) {
        const auto c = static_cast<unsigned char>(ch);
        Require(c >= 0x20 || c == '\n' || c == '\t', "a terminal sees no control character");
        Require(c != 0x7F, "a terminal sees no DEL");
    }
    return 0;
}
