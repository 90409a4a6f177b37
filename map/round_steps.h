// Round numbers for the scale bar and the graticule.
#pragma once

#include <string>

namespace zelm::map {

// A scale bar's length on the ground and its label.
struct ScaleBarStep {
    double metres = 0;  // 1, 2 or 5 x 10^n metres
    std::string label;  // "500 m", "2 km", "0.5 m"
};

// The longest round length (1, 2 or 5 x 10^n metres) that is at most maxMetres; shown in km from
// 1 km up. maxMetres must be positive and finite.
ScaleBarStep RoundScaleBar(double maxMetres);

// The graticule steps, in tenths of an arc-minute: tenths of a minute up to 45 degrees, each a
// whole divisor of the next larger unit so that lines fall on round values.
inline constexpr int kGraticuleSteps[] = {1,   2,   5,    10,   20,   50,   100,   150,   300,
                                          600, 1200, 3000, 6000, 9000, 18000, 27000};

// The smallest graticule step, in tenths of an arc-minute, whose lines are at least minPixels
// apart at pixelsPerDegree; the largest step when none is.
int RoundGraticuleStep(double pixelsPerDegree, double minPixels);

// Whether a coordinate is a latitude (N/S) or a longitude (E/W).
enum class Axis { Latitude, Longitude };

// The label of a graticule line at `tenths` tenths of an arc-minute: degrees, then minutes only
// when the step needs them, and tenths of a minute only when the step does: "38°N", "38°05′N",
// "140°52.5′E".
std::string DegreeMinuteLabel(long long tenths, int stepTenths, Axis axis);

}  // namespace zelm::map
