// The screen colour and a short legend name of each cluster-map colour code (ClusterPaint).
#pragma once

#include <array>
#include <cstdint>

#include "screensaver/surface.h"
#include "zorbinax/records.h"

namespace zorbinax {

inline constexpr int kClusterPaintCount = 7;

inline constexpr std::array<Colour, kClusterPaintCount> ClusterColours = {
    RgbColour(0, 0, 0),        // PaintFree
    RgbColour(0, 200, 0),      // PaintInUse
    RgbColour(0, 255, 0),      // PaintContiguous
    RgbColour(255, 0, 0),      // PaintUnmovable
    RgbColour(255, 255, 0),    // PaintFragmented
    RgbColour(255, 255, 255),  // PaintBusy
    RgbColour(255, 150, 150),  // PaintMftZone
};

inline constexpr std::array<const char*, kClusterPaintCount> ClusterPaintNames = {
    "free", "in use", "contiguous", "unmovable", "fragmented", "busy", "MFT zone",
};

inline bool IsClusterPaint(int32_t code) {
  return code >= PaintFree && code < kClusterPaintCount;
}

}  // namespace zorbinax
