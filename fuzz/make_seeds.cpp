// Writes the fuzzers' hand-made track file seeds into a folder: a few well-formed files and files
// cut short or broken in each part of the header, where the reader has the most cases to tell
// apart. fuzz/run-fuzz.sh runs it before the fuzzers.
//
//   fuzz-seeds DIR
#include <cstdio>
#include <cstdint>
#include <string>

#include "tests/support/trc_fixture.h"

using zelm::test::TrackBytes;

namespace {

// A full header as the loggers wrote it, dated 2026-10-03 09:15:42, with a point count and a
// data name (code page 932 bytes).
TrackBytes Header(std::uint16_t count, const std::string& name)
{
    return TrackBytes().Raw(8, std::string("\0\1\0\0", 4)).DateTime(2026, 10, 3, 9, 15, 42).Count(count).Name(name);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const struct {
        const char* file;
        TrackBytes bytes;
    } seeds[] = {
        {"one-point.trc", Header(1, "one").Point(0x044240, 0x0F7980)},
        {"name-with-line-feed.trc", Header(2, "line\nfeed")},
        {"name-cut-in-a-character.trc", Header(0, "\x83\x65\x83\x58\x83")},
        {"ends-in-the-name.trc", Header(10000, "").Truncate(100)},
        {"ends-in-the-date.trc", Header(0, "").Truncate(15)},
        {"short-signature.trc", TrackBytes().Truncate(7)},
        {"line-feed-in-signature.trc", TrackBytes().Signature("TRAC\n1.00").Truncate(9)},
        {"nul-in-signature.trc", TrackBytes().Signature(std::string("TR\0C1.00", 8)).Truncate(8)},
        {"control-in-signature.trc", TrackBytes().Signature("\x1b[2J\x83\x74\x83").Truncate(7)},
    };
    for (const auto& seed : seeds) {
        if (!zelm::test::WriteTrackFile(dir + "/" + seed.file, seed.bytes.Bytes())) {
            std::fprintf(stderr, "fuzz-seeds: cannot write %s/%s\n", dir.c_str(), seed.file);
            return 1;
        }
    }
    return 0;
}
