// The colours and line widths the map is drawn with, shared by the window and the SVG writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelm::map {

// The newest track's colour where no desktop palette gives one (0xRRGGBB): a strong blue that
// reads on white and on grey.
inline constexpr std::uint32_t kNewestTrackColour = 0x1a5fb4;

// Hues of the older tracks in load order (cycled), each drawn at kOlderTrackOpacity: they are
// told apart by hue and stay behind the newest one by strength.
inline constexpr std::uint32_t kOlderTrackColours[] = {0xe66100, 0x26a269, 0x9141ac, 0xc01c28, 0x986a44, 0x0f7e8c};
inline constexpr double kOlderTrackOpacity = 0.55;

// Line widths in pixels.
inline constexpr double kNewestTrackWidth = 2.5;
inline constexpr double kOlderTrackWidth = 1.75;
inline constexpr double kGraticuleWidth = 1;

// Mark sizes in pixels: the start circle's radius and the end square's half side.
inline constexpr double kStartMarkRadius = 5;
inline constexpr double kEndMarkHalfSide = 4.5;

// The hue of older track number `colour` (its load index).
constexpr std::uint32_t OlderTrackColour(std::size_t colour)
{
    return kOlderTrackColours[colour % (sizeof kOlderTrackColours / sizeof kOlderTrackColours[0])];
}

}  // namespace zelm::map
