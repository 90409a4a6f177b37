// MBTiles files made at test time, as tile tools write them: rows counted from the bottom (TMS).
#pragma once

#include <array>

#include <QList>
#include <QString>

struct sqlite3;

namespace zelm::tiles::testing {

// The colour of a stored tile's pixels: (x, stored TMS row, z * 10).
unsigned MbTilesColour(int z, int x, int tmsRow);

// Writes an MBTiles file at `path` holding the tiles {z, x, tms row} (256-pixel PNGs of
// MbTilesColour), metadata name 試験地図, `format`, zoom 1-3, bounds and attribution; the path.
QString MakeMbTiles(const QString& path, const QList<std::array<int, 3>>& tmsTiles, const char* format = "png");

// Another program writing to an MBTiles file: a connection of its own holding BEGIN EXCLUSIVE
// from construction until Release (or destruction), so that readers wait on SQLite's busy timeout.
class WriterLock {
public:
    explicit WriterLock(const QString& path);
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Whether the lock was taken (and is still held).
    bool Held() const { return held_; }
    // Commits and closes; nothing after the first call.
    void Release();

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

}  // namespace zelm::tiles::testing
