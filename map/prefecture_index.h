// Which of Japan's prefectures a position or a line lies in, from the offline map's outlines: a
// grid over Japan says for each cell which border edges cross it, or, for a cell no edge
// crosses, the one prefecture (or the sea) that fills it. Standard C++, no Qt.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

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

}  // namespace zelm::map
