// Douglas-Peucker line simplification over any points and any measure of distance.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace zelm::map {

// Marks in `keep` the points between `first` and `last` (which the caller keeps) that a line must
// keep so that no point it drops lies further than `tolerance` from it: `distance(i, a, b)` is
// point i's distance from the line between points a and b, in the measure of `tolerance`.
template <typename Distance>
void MarkDouglasPeucker(std::size_t first, std::size_t last, double tolerance, Distance distance,
                        std::vector<bool>& keep)
{
    // A stack rather than recursion: a line of 65,535 points must not run out of stack.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{first, last}};
    while (!stack.empty()) {
        const auto [from, to] = stack.back();
        stack.pop_back();
        double farthest = -1;
        std::size_t at = from;
        for (std::size_t i = from + 1; i < to; ++i) {
            const double d = distance(i, from, to);
            if (d > farthest) {
                farthest = d;
                at = i;
            }
        }
        if (farthest > tolerance) {
            keep[at] = true;
            stack.emplace_back(from, at);
            stack.emplace_back(at, to);
        }
    }
}

}  // namespace zelm::map
