// Track files the map benchmarks draw, built with TrackBytes so that every benchmark writes the
// same bytes for the same walk.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// An archive as a logger's owner keeps it: `count` walks of 200 to `most` (3,000 unless given)
// points around Sendai, in DIR/<year>/NNNNN.trc with the year `yearOf(i)`, the same bytes for the
// same seed. Returns the files' paths, or nothing when one cannot be written.
inline std::vector<std::string> WriteSendaiArchive(const std::string& dir, int count, unsigned seed,
                                                   const std::function<int(int)>& yearOf, int most = 3000)
{
    std::mt19937 random(seed);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const int year = yearOf(i);
        const int points = 200 + static_cast<int>(random() % static_cast<unsigned>(std::max(1, most - 199)));
        zelm::test::TrackBytes bytes;
        bytes.Name("walk " + std::to_string(i)).DateTime(year, 1 + i % 12, 1 + i % 28, 9, i % 60, 0);
        double lat = 38.2 + 0.002 * static_cast<double>(random() % 100);
        double lon = 140.8 + 0.002 * static_cast<double>(random() % 100);
        for (int k = 0; k < points; ++k) {
            lat += 0.00004 * (static_cast<double>(random() % 201) - 100) / 100;
            lon += 0.00005 * (static_cast<double>(random() % 201) - 90) / 100;
            bytes.PointAt(lat, lon);
        }
        bytes.CountRecords();
        const std::string folder = dir + "/" + std::to_string(year);
        std::filesystem::create_directories(folder);
        char name[32];
        std::snprintf(name, sizeof name, "/%05d.trc", i);
        files.push_back(folder + name);
        if (!zelm::test::WriteTrackFile(files.back(), bytes.Bytes()))
            return {};
    }
    return files;
}

// A logger with a broken fix: 65,535 points at random over Japan (24 to 46 N, 123 to 146 E), whose
// lines fill their box many times over. The same seed gives the same bytes.
inline std::string ScatteredTrack(unsigned seed, std::string_view name)
{
    zelm::test::TrackBytes bytes;
    bytes.Name(name);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> lat(24, 46), lon(123, 146);
    for (int i = 0; i < 65535; ++i) {
        const double la = lat(random);
        bytes.PointAt(la, lon(random));
    }
    return bytes.CountRecords().Bytes();
}

}  // namespace zelm::bench
