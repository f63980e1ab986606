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

// Builds a map picture by setting a white band of title rows and legend swatches above the rows
// copied from a drawn map, and picks the file it goes to. MapSurfaceHeight comes first and
// shortens the map's surface by what the band needs beyond the margin; MapPicture later adds those
// rows back. Both size the band through BandHeight and UsualTitleRows, so they must get the same
// margin and renderer, and the map the same width. File naming is separate: MapFileNames keeps
// state between calls and forms names with NameWithVolume.
constexpr Colour kSwatchFrame = RgbColour(128, 128, 128);
// The label starts 15 columns into a cell (swatch plus a gap of 4), so one wider than 81 columns
// would run into the next swatch.
constexpr int kLegendSpacing = 96;
constexpr int kSwatchSide = 11;
constexpr int kLineHeight = TextRenderer::kTextCellHeight;
constexpr int kMinMapRows = 16;
// An upper bound of a title character's advance in the renderers' fonts (a sans-serif face at
// the status line's size), so that a wrapped line never runs past the picture's edge.
constexpr int kTitleCharWidth = 8;
constexpr int kTitleIndent = 4;

// The legend's entries in colour order; the MFT zone only where there is one.
std::vector<int> LegendCodes(bool hasMftZone) {
  std::vector<int> codes;
  for (int code = 0; code < kClusterPaintCount; ++code) {
    if (code != PaintMftZone || hasMftZone) codes.push_back(code);
  }
  return codes;
}

int EntriesPerRow(int width) {
  // At least 1, because callers divide by it and take remainders. A width of 800 gives 792 / 96 =
  // 8; below 104 the quotient is 0.
  return std::max(1, (width - 8) / kLegendSpacing);
}

int BandHeight(int width, size_t titleLines, size_t entries) {
  // Rounds up: 10 entries at 8 per row give (10 + 7) / 8 = 2 rows.
  const int rows = static_cast<int>((entries + EntriesPerRow(width) - 1) / EntriesPerRow(width));
  return 2 + static_cast<int>(titleLines) * kLineHeight + rows * kLineHeight;
}

void DrawLegend(Surface& picture, int top, bool hasMftZone, TextRenderer* text) {
  const std::vector<int> codes = LegendCodes(hasMftZone);
  const int perRow = EntriesPerRow(picture.Width());
  for (size_t i = 0; i < codes.size(); ++i) {
    // Entries run left to right, then down: with 8 per row, entry 9 lands in column 1 of row 1, at
    // x = 100.
    const int x = 4 + static_cast<int>(i % perRow) * kLegendSpacing;
    const int y = top + static_cast<int>(i / perRow) * kLineHeight + 2;
    picture.FillRect(x, y, kSwatchSide, kSwatchSide, kSwatchFrame);
    // Inset by one pixel on each side, which leaves the grey fill beneath visible as a frame. The
    // colour is looked up by code, not by i, since a left-out MFT zone shifts the entries after
    // it.
    picture.FillRect(x + 1, y + 1, kSwatchSide - 2, kSwatchSide - 2, ClusterColours[codes[i]]);
    if (text != nullptr) {
      text->DrawText(picture, x + kSwatchSide + 4, y - 2, ClusterPaintNames[codes[i]], kBlack,
                     kWhite);
    }
  }
}

size_t CharacterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts a two-byte letter
    // once.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The columns a text takes when drawn: measured by drawing it, so that it holds for whichever
// renderer and font the picture uses; without a renderer, an upper bound for digits and
// lower-case letters.
int TextWidth(std::string_view text, TextRenderer* renderer) {
  const int estimate = static_cast<int>(CharacterCount(text)) * kTitleCharWidth;
  if (renderer == nullptr) return estimate;
  // Three times the estimate leaves room for glyphs wider than the assumed advance.
  const std::unique_ptr<Surface> scratch =
      Surface::Make(3 * estimate + kLineHeight, TextRenderer::kTextCellHeight);
  if (scratch == nullptr) return estimate;
  scratch->FillRect(0, 0, scratch->Width(), scratch->Height(), kWhite);
  renderer->DrawText(*scratch, 0, 0, text, kBlack, kWhite);
  int width = 0;
  for (int y = 0; y < scratch->Height(); ++y) {
    // Starting at the width found so far is enough, as only ink further right can raise it. Blanks
    // at the end leave no ink and do not count.
    for (int x = width; x < scratch->Width(); ++x) {
      if (scratch->Pixel(x, y) != kWhite) width = x + 1;
    }
  }
  return width;
}

// The longest start of a word that fits, cut between characters; at least one character.
size_t FittingPrefix(std::string_view word, int room, TextRenderer* renderer) {
  size_t fits = 0;
  for (size_t end = 1; end <= word.size(); ++end) {
    // The byte at end continues a character, so a cut here would split it.
    if (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) continue;
    // The first character is accepted even when it is too wide, so that WrapLine's cutting loop
    // gets shorter with each pass.
    if (fits > 0 && TextWidth(word.substr(0, end), renderer) > room) break;
    fits = end;
  }
  return fits;
}

// One line of the title as rows of whole words where they fit; the blanks between two words
// stay with them, those at a row's end go.
void WrapLine(std::string_view line, int room, TextRenderer* renderer,
              std::vector<std::string>* rows) {
  std::string row;
  while (!line.empty()) {
    // When only blanks are left the search returns npos; the clamp makes that an empty word, which
    // ends the loop and drops them.
    const size_t wordStart = std::min(line.size(), line.find_first_not_of(' '));
    const size_t wordEnd = std::min(line.size(), line.find(' ', wordStart));
    const std::string_view blanks = line.substr(0, wordStart);
    std::string_view word = line.substr(wordStart, wordEnd - wordStart);
    line.remove_prefix(wordEnd);
    if (word.empty()) break;
    const std::string joined =
        row.empty() ? std::string(word) : row + std::string(blanks) + std::string(word);
    if (TextWidth(joined, renderer) <= room) {
      row = joined;
      continue;
    }
    if (!row.empty()) rows->push_back(row);
    row.clear();
    // The row before is already stored, so the pieces of an overlong word get rows of their own
    // and its remainder starts the next row, where further words may join it.
    while (TextWidth(word, renderer) > room) {
      const size_t cut = FittingPrefix(word, room, renderer);
      rows->emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
    }
    row = word;
  }
  if (!row.empty()) rows->push_back(row);
}

// A title as MapTitle makes it for an image of a usual name length and figures of seven digits:
// the band keeps room for that many rows, so that most pictures come out at the size asked for.
size_t UsualTitleRows(int width, TextRenderer* renderer) {
  DefragContext context{};
  // VolumeClusters stays 0, for which MapTitle shows 0.0% free. Action 11 has the longest name in
  // the table.
  context.FragmentedItemCount = context.FragmentedClustersTotal = context.GapCount =
      context.LargestGap = 1'000'000;
  const std::vector<std::string> title =
      MapTitle("disk-image-name.img (C:)", "finished", 11, context);
  return WrapTitle(title, width, renderer).size();
}

std::string ActionName(int action) {
  static const char* const names[] = {"analyse",        "defragment",      "fast optimise",
                                      "fast optimise",  "forced fill",     "move up",
                                      "sort by name",   "sort by size",    "sort by access",
                                      "sort by change", "sort by creation"};
  // Numbers outside the table fall back to "analyse" instead of indexing past it; 7 reads
  // names[6], "sort by name".
  return action >= 1 && action <= 11 ? names[action - 1] : "analyse";
}

}  // namespace

std::vector<std::string> MapTitle(const std::string& what, const std::string& when, int action,
                                  const DefragContext& context) {
  const double freePercent = context.VolumeClusters == 0
                                 ? 0.0
                                 : 100.0 * static_cast<double>(context.FreeClusterCount) /
                                       static_cast<double>(context.VolumeClusters);
  // The strings behind the c_str() calls are temporaries that live until the whole return
  // expression is evaluated, so the pointers hold while the text is formatted.
  return {RenderMessageF("%s  %s, action %d (%s)", what.c_str(), when.c_str(), action,
                         ActionName(action).c_str()),
          RenderMessageF(
              "fragmented items %I64u (%I64u clusters), gaps %I64u (biggest %I64u), free %.1f%%",
              context.FragmentedItemCount, context.FragmentedClustersTotal, context.GapCount,
              context.LargestGap, freePercent)};
}

std::vector<std::string> WrapTitle(const std::vector<std::string>& title, int width,
                                   TextRenderer* text) {
  // Must not go negative: even an empty remainder, of width 0, would then count as too wide and
  // WrapLine's cutting loop would not end.
  const int room = std::max(1, width - 2 * kTitleIndent);
  std::vector<std::string> rows;
  for (const std::string& line : title) WrapLine(line, room, text, &rows);
  return rows;
}

int MapSurfaceHeight(int width, int height, int marginHeight, TextRenderer* text) {
  // With a band of 70, a margin of 40 and a height of 600, extra is 30 and the surface 570;
  // MapPicture then makes 70 + (570 - 40) = 600 rows.
  const int extra = std::max(
      0, BandHeight(width, UsualTitleRows(width, text), kClusterPaintCount) - marginHeight);
  return std::max(height - extra, marginHeight + kMinMapRows);
}

std::unique_ptr<Surface> MapPicture(const Surface& map, int marginHeight, const MapCaption& caption,
                                    TextRenderer* text) {
  const std::vector<std::string> title = WrapTitle(caption.Title, map.Width(), text);
  // A short title still reserves the usual rows, matching MapSurfaceHeight; a longer one makes the
  // picture taller.
  const size_t titleRows = std::max(title.size(), UsualTitleRows(map.Width(), text));
  // Counts the MFT zone even if the caption has none, so the band's height does not depend on the
  // volume.
  const int band =
      std::max(marginHeight, BandHeight(map.Width(), titleRows, LegendCodes(true).size()));
  const int mapRows = std::max(0, map.Height() - marginHeight);
  std::unique_ptr<Surface> picture = Surface::Make(map.Width(), band + mapRows);
  if (picture == nullptr) return nullptr;
  const size_t rowPixels = static_cast<size_t>(map.Width());
  std::copy(map.Data() + marginHeight * rowPixels, map.Data() + map.Height() * rowPixels,
            picture->Data() + band * rowPixels);
  picture->FillRect(0, 0, picture->Width(), band, kWhite);
  // Without a renderer the title is skipped, but its rows stay reserved and the swatches are still
  // drawn.
  for (size_t line = 0; line < title.size() && text != nullptr; ++line) {
    text->DrawText(*picture, kTitleIndent, 1 + static_cast<int>(line) * kLineHeight, title[line],
                   kBlack, kWhite);
  }
  DrawLegend(*picture, 1 + static_cast<int>(titleRows) * kLineHeight, caption.HasMftZone, text);
  return picture;
}

std::string VolumeLabel(const ZChar* volumeRoot) {
  std::string label;
  for (const char c : Utf8OrEmpty(volumeRoot)) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
    if (plain) {
      label += c;
    } else if (c != ':' && !label.empty() && label.back() != '-') {
      // A run of other characters becomes a single dash, and none is put at the start. A colon
      // adds nothing, so "C:\mnt" gives "C-mnt".
      label += '-';
    }
  }
  while (!label.empty() && label.back() == '-') label.pop_back();
  return label.empty() ? "volume" : label;
}

std::string NameWithVolume(const std::string& base, const std::string& volume) {
  const size_t slash = base.rfind('/');
  const size_t dot = base.rfind('.');
  // The dot must lie in the last path component and not begin it: "a.b/map" and "out/.map" have no
  // extension and get the volume at their end.
  const bool hasExtension =
      dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  if (!hasExtension) return base + "-" + volume;
  return base.substr(0, dot) + "-" + volume + base.substr(dot);
}

std::string MapFileNames::FileFor(const std::string& base, const std::string& volume,
                                  std::string* error) {
  // Volumes are only ever added, so once a second one is known no later call returns a plain name.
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
    // A plain file that does not exist is no error, as a name handed out need not have been
    // written. Only the first failure is kept, and the remaining files are still tried.
    if (std::rename(plain.c_str(), renamed.c_str()) != 0 && errno != ENOENT && error->empty()) {
      *error = "cannot rename " + plain + " to " + renamed + ": " + std::strerror(errno);
    }
  }
  // Makes the renaming happen once; a file whose rename failed is not tried again.
  plainFiles_.clear();
  return NameWithVolume(base, volume);
}

}  // namespace zorbinax
