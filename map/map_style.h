// The colours and line widths the map is drawn with, shared by the window and the SVG writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelm::map {

// The newest track's colour where no desktop palette gives one (0xRRGGBB): a strong blue that
// reads on white and on grey.
inline constexpr std::uint32_t kNewestTrackColour = 0x1a5fb4;

// Hues of the older tracks in load order (cycled), each mixed kOlderTrackStrength of the way from
// the background: they are told apart by hue and stay behind the newest one by strength. Mixed
// rather than translucent, so a track that crosses itself is as light there as anywhere.
inline constexpr std::uint32_t kOlderTrackColours[] = {0xe66100, 0x26a269, 0x9141ac, 0xc01c28, 0x986a44, 0x0f7e8c};
inline constexpr double kOlderTrackStrength = 0.55;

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

// colour mixed with background: `amount` 1 is colour, 0 the background (0xRRGGBB both).
constexpr std::uint32_t Mix(std::uint32_t colour, std::uint32_t background, double amount)
{
    std::uint32_t mixed = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double c = (colour >> shift) & 0xFF, b = (background >> shift) & 0xFF;
        mixed |= static_cast<std::uint32_t>(b + (c - b) * amount + 0.5) << shift;
    }
    return mixed;
}

}  // namespace zelm::map
