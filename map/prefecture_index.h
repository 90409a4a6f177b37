// Which of Japan's prefectures a position or a line lies in, from the offline map's outlines: a
// grid over Japan says for each cell which border edges cross it, or, for a cell no edge
// crosses, the one prefecture (or the sea) that fills it. Standard C++, no Qt.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

#include "geo/position.h"
#include "map/offline_map.h"

namespace zelm::map {

// A set of prefectures by JIS X 0401 code (bit 1 to 47).
using PrefectureSet = std::bitset<48>;

class PrefectureIndex {
public:
    // The index of the prefectures of `map` (its areas of kind Prefecture).
    explicit PrefectureIndex(const OfflineMap& map);

    // The code of the prefecture at p, 0 where none is (the sea, another country).
    int At(const geo::Position& p) const;

    // Adds to `into` every prefecture the straight line (in degrees) from a to b passes through:
    // those of its ends and those whose outlines it crosses or touches.
    void AddLine(const geo::Position& a, const geo::Position& b, PrefectureSet& into) const;

    // How many prefectures the map has (47 for the shipped one).
    int Count() const { return count_; }

private:
    struct Edge {
        double ax, ay, bx, by;  // longitude, latitude
        std::uint8_t code;
    };
    int CellX(double lon) const;
    int CellY(double lat) const;
    int CodeByRay(double lon, double lat) const;  // even-odd over the edges crossing the row

    static constexpr double kCell = 0.1;  // degrees
    double west_ = 0, south_ = 0;
    int columns_ = 0, rows_ = 0;
    int count_ = 0;
    std::vector<Edge> edges_;
    // Per cell: the edges crossing it (offsets into cellEdges_), and the prefecture filling it
    // when none does.
    std::vector<std::uint32_t> cellStart_;
    std::vector<std::uint32_t> cellEdges_;
    std::vector<std::uint8_t> cellCode_;
    // Per row of cells: the edges crossing its band of latitude.
    std::vector<std::uint32_t> rowStart_;
    std::vector<std::uint32_t> rowEdges_;
};

// The shipped offline map and its prefecture index, read once per process.
struct Prefectures {
    OfflineMap map;
    PrefectureIndex index;
    std::string path;  // the file read

    explicit Prefectures(OfflineMap m, std::string from) : map(std::move(m)), index(map), path(std::move(from)) {}
    // The prefecture's Japanese name ("宮城県"), empty for a code it lacks.
    std::string Name(int code) const;
};

// The code of the prefecture `typed` names in `map`: its whole name ("宮城県", "東京都", "北海道") or
// the name without 都, 府 or 県 ("宮城", "東京", "京都"), surrounding spaces ignored; 0 for none.
int PrefectureNamed(const OfflineMap& map, std::string_view typed);
// The prefecture `code`'s name in `map` ("宮城県"), empty for a code it lacks.
std::string PrefectureName(const OfflineMap& map, int code);

// The folders searched for the shipped map, first first, as the window searches its maps folders:
// $XDG_DATA_HOME/zelm/maps (~/.local/share), each of $XDG_DATA_DIRS/zelm/maps (/usr/local/share,
// /usr/share), and build/maps for a program run from build/bin.
std::vector<std::filesystem::path> OfflineMapFolders();

// maps/offline.zvec from the first of OfflineMapFolders() that has it, read on the first call.
Result<std::shared_ptr<const Prefectures>> ShippedPrefectures();

}  // namespace zelm::map
