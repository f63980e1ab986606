// The memory surface, its clipped primitives, and the Cairo text and PNG output on its buffer.
#include "screensaver/surface.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>

#if __has_include(<cairo.h>)
#include <cairo.h>
#define ZORBINAX_HAVE_CAIRO 1
#endif

namespace zorbinax {

std::unique_ptr<Surface> Surface::Make(int width, int height) {
  // A side of 0 is accepted and gives a surface with an empty buffer, which is why the drawing and
  // PNG code test for it.
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  std::vector<uint32_t> pixels;
  try {
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kBlack);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it. If the nothrow allocation
  // fails, the returned pointer is simply null, the same answer as for a bad size.
  return std::unique_ptr<Surface>(new (std::nothrow) Surface(width, height, std::move(pixels)));
}

Colour Surface::Pixel(int x, int y) const {
  assert(x >= 0 && x < width_ && y >= 0 && y < height_);
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

void Surface::Fill(Colour colour) {
  std::fill(pixels_.begin(), pixels_.end(), colour);
}

void Surface::HorizontalLine(int y, int x0, int x1, Colour colour) {
  if (y < 0 || y >= height_) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_);
  // Catches spans that are reversed, empty or wholly outside, for which std::fill would get an end
  // before its start. On a surface 10 wide, -3 to 4 becomes 0 to 4 and fills four pixels, while 12
  // to 15 becomes 12 to 10 and stops here.
  if (x0 >= x1) return;
  uint32_t* row = pixels_.data() + static_cast<size_t>(y) * width_;
  std::fill(row + x0, row + x1, colour);
}

// Only the rows are clipped here; HorizontalLine clips the columns. With y = -2 and height = 5,
// rows 0, 1 and 2 are drawn. A width or height of 0 or less draws nothing.
void Surface::FillRect(int x, int y, int width, int height, Colour colour) {
  const int top = std::max(y, 0);
  const int bottom = std::min(y + height, height_);
  for (int row = top; row < bottom; ++row) HorizontalLine(row, x, x + width, colour);
}

#ifdef ZORBINAX_HAVE_CAIRO
namespace {

constexpr double kFontPixels = 12.0;

// A Cairo view of the surface's buffer; the buffer layout equals CAIRO_FORMAT_RGB24.
cairo_surface_t* CairoViewOf(const Surface& surface) {
  assert(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, surface.Width()) == surface.Width() * 4);
  // Cairo's interface takes writable data even for a picture that is only read, as in WritePng.
  // The view borrows the pixels without copying or owning them, so the surface must outlive it.
  auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(surface.Data()));
  return cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, surface.Width(),
                                             surface.Height(), surface.Width() * 4);
}

// Cairo stores 0xff in the unused top byte of the pixels it draws; the surface keeps 0x00RRGGBB
// so that its pixels compare equal to the colours they were drawn in.
void ClearUnusedByte(Surface& surface, int top, int bottom) {
  // DrawText passes rows that may lie above or below the surface, so they are clamped before being
  // turned into pointers.
  top = std::max(top, 0);
  bottom = std::min(bottom, surface.Height());
  if (top >= bottom) return;
  uint32_t* first = surface.Data() + static_cast<size_t>(top) * surface.Width();
  uint32_t* end = surface.Data() + static_cast<size_t>(bottom) * surface.Width();
  for (uint32_t* pixel = first; pixel != end; ++pixel) *pixel &= 0x00ffffff;
}

void SetSource(cairo_t* cr, Colour colour) {
  // Cairo takes each channel as 0.0 to 1.0, so 255 becomes exactly 1.0.
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                       (colour & 0xff) / 255.0);
}

class CairoText : public TextRenderer {
 public:
  void DrawText(Surface& surface, int x, int y, std::string_view text, Colour ink,
                Colour paper) override {
    if (text.empty() || surface.Width() == 0 || surface.Height() == 0) return;
    // A string_view need not end in a null character, which Cairo's text functions rely on.
    const std::string terminated(text);
    cairo_surface_t* view = CairoViewOf(surface);
    cairo_t* cr = cairo_create(view);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kFontPixels);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, terminated.c_str(), &extents);
    // Whole pixels, so the cell has no blended border.
    const double cellHeight =
        std::min<double>(kTextCellHeight, std::ceil(1 + font.ascent + font.descent));
    // The paper goes down before the ink, or it would cover the glyphs. Its width is the advance
    // rounded up: 40.3 gives 41 columns.
    cairo_rectangle(cr, x, y, std::ceil(extents.x_advance), cellHeight);
    SetSource(cr, paper);
    cairo_fill(cr);
    SetSource(cr, ink);
    // The 1 added here is the same one counted in the cell height: it leaves a row of paper above
    // the font's ascent.
    const double baseline = y + font.ascent + 1;
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, terminated.c_str());
    cairo_destroy(cr);
    // Cairo must finish its pending drawing before ClearUnusedByte touches the buffer directly.
    cairo_surface_flush(view);
    cairo_surface_destroy(view);
    // The ink can reach beyond the paper cell, so its own rows are worked out too, with one spare
    // row on each side for blended edges. y_bearing is negative for ink above the baseline: with a
    // baseline of 22, a bearing of -9 and a height of 11, the ink spans 13 to 24 and the range
    // becomes 12 to 25.
    const int inkTop = static_cast<int>(std::floor(baseline + extents.y_bearing)) - 1;
    const int inkBottom =
        static_cast<int>(std::ceil(baseline + extents.y_bearing + extents.height)) + 1;
    // Takes the union of cell and ink rows. Whole rows are masked, which leaves pixels outside the
    // text unchanged because their top byte is already 0.
    ClearUnusedByte(surface, std::min(y, inkTop),
                    std::max(y + static_cast<int>(cellHeight), inkBottom));
  }
};

}  // namespace

TextRenderer* CairoTextRenderer() {
  // One renderer is shared by all callers and stays owned here, so they must not delete it.
  static CairoText renderer;
  return &renderer;
}

bool WritePng(const Surface& surface, const std::string& path, std::string* error) {
  if (surface.Width() == 0 || surface.Height() == 0) {
    *error = "the picture is empty";
    return false;
  }
  cairo_surface_t* view = CairoViewOf(surface);
  const cairo_status_t status = cairo_surface_write_to_png(view, path.c_str());
  cairo_surface_destroy(view);
  // The status was copied before the view was destroyed, so it is still valid here. On success
  // *error is left untouched.
  if (status == CAIRO_STATUS_SUCCESS) return true;
  *error = cairo_status_to_string(status);
  return false;
}

#elif !defined(_WIN32)  // Windows draws text through GDI and writes PNG files itself

TextRenderer* CairoTextRenderer() {
  return nullptr;
}

bool WritePng(const Surface&, const std::string&, std::string* error) {
  *error = "this build has no PNG support";
  return false;
}

#endif

#ifndef _WIN32
// Without Cairo this passes on the null pointer, so callers must test the result.
TextRenderer* SystemTextRenderer() {
  return CairoTextRenderer();
}
#endif

}  // namespace zorbinax
