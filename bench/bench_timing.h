// Timing helpers shared by the Qt benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace zelm::bench {

// Lets tiles be asked for only from this machine (ZELM_TILE_HOSTS=loopback), in this process and
// every program it starts: a benchmark serves its own tiles on 127.0.0.1 or draws none, and never
// loads a real tile server. Called first thing in every benchmark's main.
inline void AskTilesOnlyOfThisMachine() { ::setenv("ZELM_TILE_HOSTS", "loopback", 1); }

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
