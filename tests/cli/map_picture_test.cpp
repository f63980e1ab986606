// The PNG map's band: a title with the key figures, and a legend of the colours that can occur,
// wrapped so that no entry is cut, at the picture size asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cli/map_picture.h"
#include "screensaver/cluster_colours.h"

// Under the leak checker: the font library keeps its configuration until the process ends.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace zorbinax {
namespace {

// The legend colours found in the band (the swatches; the band is white elsewhere).
std::set<Colour> BandColours(const Surface& picture, int band) {
  std::set<Colour> colours;
  for (int y = 0; y < band; ++y) {
    for (int x = 0; x < picture.Width(); ++x) colours.insert(picture.Pixel(x, y));
  }
  return colours;
}

TEST(MapPictureTest, LegendWrapsAndShowsOnlyColoursOfTheFileSystem) {
  constexpr int kMargin = 40;
  constexpr int kHeight = 300;
  for (const int width : {200, 680, 1024}) {
    for (const bool ntfs : {false, true}) {
      const int surfaceHeight = MapSurfaceHeight(width, kHeight, kMargin, nullptr);
      std::unique_ptr<Surface> map = Surface::Make(width, surfaceHeight);
      ASSERT_NE(map, nullptr);
      MapCaption caption;
      caption.Title = {"disk.img (C:)  finished", "figures"};
      caption.HasMftZone = ntfs;
      const std::unique_ptr<Surface> picture = MapPicture(*map, kMargin, caption, nullptr);
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(picture->Width(), width);
      EXPECT_EQ(picture->Height(), kHeight) << width;
      const std::set<Colour> colours = BandColours(*picture, kHeight - (surfaceHeight - kMargin));
      for (int code = 0; code < kClusterPaintCount; ++code) {
        const bool expected = code != PaintMftZone || ntfs;
        EXPECT_EQ(colours.count(ClusterColours[code]), expected ? 1u : 0u)
            << "width " << width << " code " << code << " ntfs " << ntfs;
      }
    }
  }
}

TEST(MapPictureTest, TitleNamesTheImageTheActionAndTheFigures) {
  DefragContext context{};
  context.VolumeClusters = 1000;
  context.FreeClusterCount = 250;
  context.FragmentedItemCount = 3;
  context.FragmentedClustersTotal = 40;
  context.GapCount = 7;
  context.LargestGap = 90;
  EXPECT_EQ(MapTitle("disk.img (C:)", "finished", 6, context),
            (std::vector<std::string>{
                "disk.img (C:)  finished, action 6 (move up)",
                "fragmented items 3 (40 clusters), gaps 7 (biggest 90), free 25.0%"}));
}

// The rightmost column with ink of a text drawn at x = 4 on a wide white surface; -1 for none.
int RightmostInk(const std::string& text) {
  const std::unique_ptr<Surface> surface = Surface::Make(3000, TextRenderer::kTextCellHeight);
  surface->FillRect(0, 0, surface->Width(), surface->Height(), kWhite);
  CairoTextRenderer()->DrawText(*surface, 4, 0, text, kBlack, kWhite);
  int rightmost = -1;
  for (int y = 0; y < surface->Height(); ++y) {
    for (int x = 0; x < surface->Width(); ++x) {
      if (surface->Pixel(x, y) != kWhite) rightmost = std::max(rightmost, x);
    }
  }
  return rightmost;
}

std::string WithoutBlanks(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    for (const char c : line) {
      if (c != ' ') text += c;
    }
  }
  return text;
}

TEST(MapPictureTest, TitleWrapsSoThatEveryLineFitsANarrowPicture) {
  if (CairoTextRenderer() == nullptr) GTEST_SKIP() << "built without Cairo";
  DefragContext context{};
  context.VolumeClusters = 4'000'000;
  context.FreeClusterCount = 1'234'567;
  context.FragmentedItemCount = 12'345;
  context.FragmentedClustersTotal = 987'654;
  context.GapCount = 4'321;
  context.LargestGap = 765'432;
  const std::vector<std::string> title =
      MapTitle("images/Übungs-Laufwerk.img (C:)", "finished", 11, context);
  for (const int width : {120, 240, 320, 479, 640, 1024}) {
    const std::vector<std::string> rows = WrapTitle(title, width, CairoTextRenderer());
    EXPECT_EQ(WithoutBlanks(rows), WithoutBlanks(title)) << width;
    for (const std::string& row : rows) EXPECT_LT(RightmostInk(row), width - 1) << row;
    EXPECT_EQ(rows.size() > title.size(), width < 480) << width;
    // In the picture: every row drawn, nothing reaches the right edge, the size as asked.
    constexpr int kMargin = 40;
    constexpr int kHeight = 400;
    std::unique_ptr<Surface> map =
        Surface::Make(width, MapSurfaceHeight(width, kHeight, kMargin, CairoTextRenderer()));
    MapCaption caption;
    caption.Title = title;
    const std::unique_ptr<Surface> picture =
        MapPicture(*map, kMargin, caption, CairoTextRenderer());
    EXPECT_EQ(picture->Height(), kHeight) << width;
    const int titleBottom = 1 + static_cast<int>(rows.size()) * TextRenderer::kTextCellHeight;
    for (int y = 0; y < titleBottom; ++y) {
      EXPECT_EQ(picture->Pixel(width - 1, y), kWhite) << width << " row " << y;
    }
    for (size_t row = 0; row < rows.size(); ++row) {
      const int top = 1 + static_cast<int>(row) * TextRenderer::kTextCellHeight;
      bool ink = false;
      for (int y = top; y < top + TextRenderer::kTextCellHeight; ++y) {
        for (int x = 0; x < width; ++x) ink = ink || picture->Pixel(x, y) != kWhite;
      }
      EXPECT_TRUE(ink) << width << " row " << row;
    }
  }
}

}  // namespace
}  // namespace zorbinax
