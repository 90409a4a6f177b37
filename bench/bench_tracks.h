// Track files the map benchmarks draw, built with TrackBytes so that every benchmark writes the
// same bytes for the same walk.
#pragma once

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/trc_fixture.h"

namespace zelm::bench {

// A day's walk and ride around a place at one point a second: `points` points, 1 to 6 m apart,
// the heading drifting, from (lat, lon) in degrees, stored at the format's 1/28800 degree. The
// same seed and place give the same bytes.
inline std::string RealisticTrack(unsigned seed, double lat, double lon, std::string_view name, int points = 65535)
{
    zelm::test::TrackBytes bytes;
    bytes.Name(name);
    std::mt19937 random(seed);
    std::normal_distribution<double> turn(0, 0.15);
    std::uniform_real_distribution<double> pace(1, 6);
    double heading = 0;
    for (int i = 0; i < points; ++i) {
        heading += turn(random);
        const double metres = pace(random);
        lat += metres * std::cos(heading) / 111000;
        lon += metres * std::sin(heading) / (111000 * std::cos(lat * std::numbers::pi / 180));
        bytes.PointAt(lat, lon);
    }
    return bytes.CountRecords().Bytes();
}

}  // namespace zelm::bench
