// The off-screen drawing surface of the front ends: a 32-bit pixel buffer of our own (0x00RRGGBB,
// rows top to bottom, no padding) with the few primitives the display needs: horizontal lines,
// filled rectangles and text. Text goes through a TextRenderer so that pixel tests need no font;
// the Cairo renderer draws straight into the same buffer, and a surface can be saved as PNG.
//
// Every primitive clips to the surface, so no caller can write outside the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorbinax {

using Colour = uint32_t;

constexpr Colour RgbColour(uint32_t red, uint32_t green, uint32_t blue) {
  return (red << 16) | (green << 8) | blue;
}

inline constexpr Colour kBlack = RgbColour(0, 0, 0);
inline constexpr Colour kWhite = RgbColour(255, 255, 255);

class Surface {
 public:
  // Largest width or height accepted (also the limit of the PNG writer).
  static constexpr int kMaxSide = 32767;

  // A black surface; null when a side is negative or too large or memory runs out.
  static std::unique_ptr<Surface> Make(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // REQUIRES: 0 <= x < Width(), 0 <= y < Height().
  Colour Pixel(int x, int y) const;
  uint32_t* Data() { return pixels_.data(); }
  const uint32_t* Data() const { return pixels_.data(); }

  void Fill(Colour colour);
  // The pixels x0 up to, not including, x1 of row y.
  void HorizontalLine(int y, int x0, int x1, Colour colour);
  void FillRect(int x, int y, int width, int height, Colour colour);

 private:
  Surface(int width, int height, std::vector<uint32_t> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}

  int width_;
  int height_;
  std::vector<uint32_t> pixels_;
};

// Draws text with its top left corner at (x, y), at full length, clipped to the surface. The
// text's cell (its advance width by one line, at most kTextCellHeight rows) is filled with paper
// first, as an opaque text would be on screen, so a later text covers an earlier one where they
// meet instead of mixing with it.
class TextRenderer {
 public:
  static constexpr int kTextCellHeight = 16;

  virtual ~TextRenderer() = default;
  virtual void DrawText(Surface& surface, int x, int y, std::string_view text, Colour ink,
                        Colour paper) = 0;
};

// The Cairo text renderer (a sans-serif face of about the height of a status line); null when
// the build has no Cairo.
TextRenderer* CairoTextRenderer();

// The platform's text renderer: Cairo's on Linux, GDI's in the default GUI font on Windows; null
// when the build has neither.
TextRenderer* SystemTextRenderer();

// Saves the surface as a PNG file; false when that fails (or the build has no Cairo), with the
// reason in *error.
bool WritePng(const Surface& surface, const std::string& path, std::string* error);

}  // namespace zorbinax
