// The legend band of the PNG maps and their file names.
#include "cli/map_picture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/message_format.h"
#include "screensaver/cluster_colours.h"
#include "screensaver/engine_text.h"

namespace zorbinax {
namespace {

constexpr Colour kSwatchFrame = RgbColour(128, 128, 128);
constexpr int kLegendSpacing = 96;
constexpr int kSwatchSide = 11;
constexpr int kLineHeight = TextRenderer::kTextCellHeight;
constexpr int kTitleLines = 2;
constexpr int kMinMapRows = 16;

// The legend's entries in colour order; the MFT zone only where there is one.
std::vector<int> LegendCodes(bool hasMftZone) {
  std::vector<int> codes;
  for (int code = 0; code < kClusterPaintCount; ++code) {
    if (code != PaintMftZone || hasMftZone) codes.push_back(code);
  }
  return codes;
}

int EntriesPerRow(int width) {
  return std::max(1, (width - 8) / kLegendSpacing);
}

int BandHeight(int width, size_t titleLines, size_t entries) {
  const int rows = static_cast<int>((entries + EntriesPerRow(width) - 1) / EntriesPerRow(width));
  return 2 + static_cast<int>(titleLines) * kLineHeight + rows * kLineHeight;
}

void DrawLegend(Surface& picture, int top, bool hasMftZone, TextRenderer* text) {
  const std::vector<int> codes = LegendCodes(hasMftZone);
  const int perRow = EntriesPerRow(picture.Width());
  for (size_t i = 0; i < codes.size(); ++i) {
    const int x = 4 + static_cast<int>(i % perRow) * kLegendSpacing;
    const int y = top + static_cast<int>(i / perRow) * kLineHeight + 2;
    picture.FillRect(x, y, kSwatchSide, kSwatchSide, kSwatchFrame);
    picture.FillRect(x + 1, y + 1, kSwatchSide - 2, kSwatchSide - 2, ClusterColours[codes[i]]);
    if (text != nullptr) {
      text->DrawText(picture, x + kSwatchSide + 4, y - 2, ClusterPaintNames[codes[i]], kBlack,
                     kWhite);
    }
  }
}

std::string ActionName(int action) {
  static const char* const names[] = {"analyse",        "defragment",      "fast optimise",
                                      "fast optimise",  "forced fill",     "move up",
                                      "sort by name",   "sort by size",    "sort by access",
                                      "sort by change", "sort by creation"};
  return action >= 1 && action <= 11 ? names[action - 1] : "analyse";
}

}  // namespace

std::vector<std::string> MapTitle(const std::string& what, const std::string& when, int action,
                                  const DefragContext& context) {
  const double freePercent = context.VolumeClusters == 0
                                 ? 0.0
                                 : 100.0 * static_cast<double>(context.FreeClusterCount) /
                                       static_cast<double>(context.VolumeClusters);
  return {RenderMessageF("%s  %s, action %d (%s)", what.c_str(), when.c_str(), action,
                         ActionName(action).c_str()),
          RenderMessageF(
              "fragmented items %I64u (%I64u clusters), gaps %I64u (biggest %I64u), free %.1f%%",
              context.FragmentedItemCount, context.FragmentedClustersTotal, context.GapCount,
              context.LargestGap, freePercent)};
}

int MapSurfaceHeight(int width, int height, int marginHeight) {
  const int extra = std::max(0, BandHeight(width, kTitleLines, kClusterPaintCount) - marginHeight);
  return std::max(height - extra, marginHeight + kMinMapRows);
}

std::unique_ptr<Surface> MapPicture(const Surface& map, int marginHeight, const MapCaption& caption,
                                    TextRenderer* text) {
  const int band = std::max(
      marginHeight, BandHeight(map.Width(), caption.Title.size(), LegendCodes(true).size()));
  const int mapRows = std::max(0, map.Height() - marginHeight);
  std::unique_ptr<Surface> picture = Surface::Make(map.Width(), band + mapRows);
  if (picture == nullptr) return nullptr;
  const size_t rowPixels = static_cast<size_t>(map.Width());
  std::copy(map.Data() + marginHeight * rowPixels, map.Data() + map.Height() * rowPixels,
            picture->Data() + band * rowPixels);
  picture->FillRect(0, 0, picture->Width(), band, kWhite);
  for (size_t line = 0; line < caption.Title.size() && text != nullptr; ++line) {
    text->DrawText(*picture, 4, 1 + static_cast<int>(line) * kLineHeight, caption.Title[line],
                   kBlack, kWhite);
  }
  DrawLegend(*picture, 1 + static_cast<int>(caption.Title.size()) * kLineHeight, caption.HasMftZone,
             text);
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
