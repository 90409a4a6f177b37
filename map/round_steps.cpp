#include "map/round_steps.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zelm::map {
namespace {

// Appends a number in its shortest plain decimal form (never an exponent, any locale).
void AppendNumber(std::string& out, double v)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    out.append(buffer, result.ptr);
}

void AppendInteger(std::string& out, long long v)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, result.ptr);
}

}  // namespace

ScaleBarStep RoundScaleBar(double maxMetres)
{
    double power = std::pow(10.0, std::floor(std::log10(maxMetres)));
    // log10 can land a hair below a power of ten; step up when the next power still fits.
    if (power * 10 <= maxMetres)
        power *= 10;
    double metres = power;
    for (const double m : {5.0, 2.0}) {
        if (m * power <= maxMetres) {
            metres = m * power;
            break;
        }
    }
    ScaleBarStep step;
    step.metres = metres;
    if (metres >= 1000) {
        AppendNumber(step.label, metres / 1000);
        step.label += " km";
    } else {
        // Below a metre the power of ten is not exact in binary; round to what it stands for.
        AppendNumber(step.label, metres < 1 ? std::round(metres * 1e6) / 1e6 : metres);
        step.label += " m";
    }
    return step;
}

int RoundGraticuleStep(double pixelsPerDegree, double minPixels)
{
    for (const int step : kGraticuleSteps) {
        if (step / 600.0 * pixelsPerDegree >= minPixels)
            return step;
    }
    return kGraticuleSteps[std::size(kGraticuleSteps) - 1];
}

std::string DegreeMinuteLabel(long long tenths, int stepTenths, Axis axis)
{
    const bool negative = tenths < 0;
    const long long magnitude = std::llabs(tenths);
    std::string label;
    AppendInteger(label, magnitude / 600);
    label += "°";
    const long long minuteTenths = magnitude % 600;
    if (stepTenths % 600 != 0 || minuteTenths != 0) {
        // Two digits, as minutes are written after degrees.
        if (minuteTenths < 100)
            label += '0';
        AppendInteger(label, minuteTenths / 10);
        if (stepTenths % 10 != 0 || minuteTenths % 10 != 0) {
            label += '.';
            AppendInteger(label, minuteTenths % 10);
        }
        label += "′";
    }
    if (magnitude == 0)
        return label;
    if (axis == Axis::Latitude)
        label += negative ? 'S' : 'N';
    else
        label += negative ? 'W' : 'E';
    return label;
}

}  // namespace zelm::map
