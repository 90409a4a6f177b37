/*
 * Chooses the photographed layer for a year and formats a layer's years. PickEra scans the layers
 * once, keeping the best so far by Distance and breaking ties by span width or start year.
 */
#include "map/era_photos.h"

#include <limits>

namespace zelm::map {

int EraYears::Distance(int year) const
{
    if (Holds(year))
        return 0;
    // Outside the span: from 2004 to 2010 gives 9 for 1995 and 5 for 2015.
    return year < from ? from - year : year - to;
}

std::optional<EraPick> PickEra(std::span<const EraYears> layers, int year)
{
    std::optional<EraPick> best;
    int bestDistance = std::numeric_limits<int>::max();
    long bestWidth = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const EraYears& y = layers[i];
        const int distance = y.Distance(year);
        // A span "from on" is as wide as anything can be.
        const long width = y.to == 0 ? std::numeric_limits<long>::max() - 1 : long{y.to} - y.from;
        bool better = false;
        // The first layer is always taken; any later layer must be strictly nearer or win a tie.
        if (!best || distance < bestDistance)
            better = true;
        else if (distance == bestDistance && distance == 0)
            better = width < bestWidth || (width == bestWidth && y.from > layers[best->index].from);
        else if (distance == bestDistance)
            better = y.from < layers[best->index].from;  // the earlier of two as near
        if (better) {
            best = EraPick{i, distance == 0};
            bestDistance = distance;
            bestWidth = width;
        }
    }
    return best;
}

std::string EraText(const EraYears& years)
{
    if (years.to == 0)
        return std::to_string(years.from) + "-";
    if (years.to == years.from)
        return std::to_string(years.from);
    return std::to_string(years.from) + "-" + std::to_string(years.to);
}

}  // namespace zelm::map
