// Things that are no tile file, put at a cached tile's path: each once hung a run (a FIFO blocked
// the open past ZELM_TILE_WAIT) or ate memory without bound (a link to /dev/zero was read whole).
#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>

namespace zelm::tiles::testing {

struct NotATile {
    const char* what;
    std::function<bool(const QByteArray& path)> make;  // makes one at `path`; false when it cannot
};

// The most a run may take (peak resident, KiB) while such things sit in its cache: enough for the
// run, far below what reading /dev/zero would take; the sanitizers' shadow memory needs more.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long kNotATileBoundKib = 1024 * 1024;
#else
inline constexpr long kNotATileBoundKib = 256 * 1024;
#endif

// A FIFO, a link to /dev/zero, a folder, and a file larger than any tile with a tile file's head.
const std::vector<NotATile>& NotTiles();

// Replaces every *.tile file under `folder` by `thing`; how many, or -1 when one could not be.
int ReplaceTiles(const QString& folder, const NotATile& thing);

// Whether every *.tile entry under `folder` is a regular file (no link) within the tile bound;
// how many there are in `count`.
bool AllTilesAreFiles(const QString& folder, int* count);

// The most memory any child of this process has had resident, in KiB.
long PeakChildKib();

}  // namespace zelm::tiles::testing
