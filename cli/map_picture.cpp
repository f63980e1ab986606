// The legend band of the PNG maps and their file names.
#include "cli/map_picture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "screensaver/cluster_colours.h"
#include "screensaver/engine_text.h"

namespace zorbinax {
namespace {

constexpr Colour kSwatchFrame = RgbColour(128, 128, 128);
constexpr int kLegendSpacing = 96;
constexpr int kSwatchSide = 11;

void DrawLegend(Surface& picture, int top, TextRenderer* text) {
  for (int code = 0; code < kClusterPaintCount; ++code) {
    const int x = 4 + code * kLegendSpacing;
    picture.FillRect(x, top, kSwatchSide, kSwatchSide, kSwatchFrame);
    picture.FillRect(x + 1, top + 1, kSwatchSide - 2, kSwatchSide - 2, ClusterColours[code]);
    if (text != nullptr) {
      text->DrawText(picture, x + kSwatchSide + 4, top - 2, ClusterPaintNames[code], kBlack,
                     kWhite);
    }
  }
}

}  // namespace

std::unique_ptr<Surface> MapPicture(const Surface& map, int bandHeight, const std::string& title,
                                    TextRenderer* text) {
  std::unique_ptr<Surface> picture = Surface::Make(map.Width(), map.Height());
  if (picture == nullptr) return nullptr;
  std::copy(map.Data(), map.Data() + static_cast<size_t>(map.Width()) * map.Height(),
            picture->Data());
  picture->FillRect(0, 0, picture->Width(), bandHeight, kWhite);
  if (text != nullptr) text->DrawText(*picture, 4, 1, title, kBlack, kWhite);
  DrawLegend(*picture, 18, text);
  return picture;
}

std::string VolumeLabel(const ZChar* volumeRoot) {
  std::string label;
  for (const char c : Utf8OrEmpty(volumeRoot)) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
    if (plain) {
      label += c;
    } else if (c != ':' && !label.empty() && label.back() != '-') {
      label += '-';
    }
  }
  while (!label.empty() && label.back() == '-') label.pop_back();
  return label.empty() ? "volume" : label;
}

std::string NameWithVolume(const std::string& base, const std::string& volume) {
  const size_t slash = base.rfind('/');
  const size_t dot = base.rfind('.');
  const bool hasExtension =
      dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  if (!hasExtension) return base + "-" + volume;
  return base.substr(0, dot) + "-" + volume + base.substr(dot);
}

std::string MapFileNames::FileFor(const std::string& base, const std::string& volume,
                                  std::string* error) {
  if (std::find(volumes_.begin(), volumes_.end(), volume) == volumes_.end()) {
    volumes_.push_back(volume);
  }
  if (volumes_.size() == 1) {
    if (std::find(plainFiles_.begin(), plainFiles_.end(), base) == plainFiles_.end()) {
      plainFiles_.push_back(base);
    }
    return base;
  }
  for (const std::string& plain : plainFiles_) {
    const std::string renamed = NameWithVolume(plain, volumes_[0]);
    if (std::rename(plain.c_str(), renamed.c_str()) != 0 && errno != ENOENT && error->empty()) {
      *error = "cannot rename " + plain + " to " + renamed + ": " + std::strerror(errno);
    }
  }
  plainFiles_.clear();
  return NameWithVolume(base, volume);
}

}  // namespace zorbinax
