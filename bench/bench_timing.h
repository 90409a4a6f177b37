// Timing helpers shared by the Qt benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace zelm::bench {

// The clock every benchmark times frames and loads with.
using Clock = std::chrono::steady_clock;

// Milliseconds from start until now.
inline double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of the samples, which must not be empty.
inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace zelm::bench
