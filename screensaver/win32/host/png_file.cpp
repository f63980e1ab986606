// PNG files on Windows, encoded by the header-only stb_image_write (file names in UTF-8).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBIW_WINDOWS_UTF8
#include <stb/stb_image_write.h>

#include <vector>

#include "screensaver/surface.h"

namespace zorbinax {

bool WritePng(const Surface& surface, const std::string& path, std::string* error) {
  if (surface.Width() == 0 || surface.Height() == 0) {
    *error = "the picture is empty";
    return false;
  }
  const size_t pixels = static_cast<size_t>(surface.Width()) * surface.Height();
  // Three bytes per pixel, as the surface's unused top byte is not written to the file.
  std::vector<uint8_t> rgb(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t pixel = surface.Data()[i];
    // Shifting gives red, green, blue order whatever the machine's byte order: 0x00112233 becomes
    // 0x11, 0x22, 0x33.
    rgb[3 * i] = static_cast<uint8_t>(pixel >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(pixel >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(pixel);
  }
  // The encoder returns 0 on failure. The row stride is three times the width because rgb has no
  // padding between rows.
  if (stbi_write_png(path.c_str(), surface.Width(), surface.Height(), 3, rgb.data(),
                     surface.Width() * 3) != 0) {
    return true;
  }
  *error = "cannot write " + path;
  return false;
}

}  // namespace zorbinax
