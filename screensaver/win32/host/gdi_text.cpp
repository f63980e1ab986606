// Status texts on Windows: drawn by GDI, opaque, in the default GUI font, into a small DIB
// section whose pixels are then copied into the surface (both are 0x00RRGGBB, top-down).
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "base/utf.h"
#include "screensaver/surface.h"

namespace zorbinax {
namespace {

COLORREF GdiColour(Colour colour) {
  return RGB((colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff);
}

// Copies a width x height block of pixels to (x, y) of the surface, clipped.
void Blit(Surface& surface, int x, int y, const uint32_t* pixels, int width, int height) {
  for (int row = 0; row < height; ++row) {
    const int targetY = y + row;
    if (targetY < 0 || targetY >= surface.Height()) continue;
    const int first = std::max(0, -x);
    const int last = std::min(width, surface.Width() - x);
    if (first >= last) continue;
    uint32_t* target = surface.Data() + static_cast<size_t>(targetY) * surface.Width() + x;
    std::memcpy(target + first, pixels + static_cast<size_t>(row) * width + first,
                static_cast<size_t>(last - first) * sizeof(uint32_t));
  }
}

class GdiText : public TextRenderer {
 public:
  void DrawText(Surface& surface, int x, int y, std::string_view text, Colour ink,
                Colour paper) override {
    if (text.empty() || surface.Width() == 0 || surface.Height() == 0) return;
    const std::u16string wide = FromUtf8(text);
    const auto* chars = reinterpret_cast<const wchar_t*>(wide.c_str());
    const int count = static_cast<int>(wide.size());
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return;
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE extent{};
    TEXTMETRICW metrics{};
    GetTextExtentPoint32W(dc, chars, count, &extent);
    GetTextMetricsW(dc, &metrics);
    const int width = std::min<int>(extent.cx, surface.Width() - std::max(x, 0));
    const int height = std::min<int>(kTextCellHeight, metrics.tmHeight);
    if (width > 0 && height > 0) Render(dc, chars, count, width, height, ink, paper, surface, x, y);
    SelectObject(dc, oldFont);
    DeleteDC(dc);
  }

 private:
  static void Render(HDC dc, const wchar_t* chars, int count, int width, int height, Colour ink,
                     Colour paper, Surface& surface, int x, int y) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows, like the surface
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) return;
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    SetTextColor(dc, GdiColour(ink));
    SetBkColor(dc, GdiColour(paper));
    const RECT cell{0, 0, width, height};
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE | ETO_CLIPPED, &cell, chars, static_cast<UINT>(count),
                nullptr);
    GdiFlush();
    auto* pixels = static_cast<uint32_t*>(bits);
    // GDI leaves the unused top byte as it likes; the surface keeps it 0.
    for (int i = 0; i < width * height; ++i) pixels[i] &= 0x00ffffff;
    Blit(surface, x, y, pixels, width, height);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
  }
};

}  // namespace

TextRenderer* SystemTextRenderer() {
  static GdiText* const renderer = new GdiText;
  return renderer;
}

}  // namespace zorbinax
