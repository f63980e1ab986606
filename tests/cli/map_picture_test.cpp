// The PNG map's band: a title with the key figures, and a legend of the colours that can occur,
// wrapped so that no entry is cut, at the picture size asked for.
#include <gtest/gtest.h>

#include <set>

#include "cli/map_picture.h"
#include "screensaver/cluster_colours.h"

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
      const int surfaceHeight = MapSurfaceHeight(width, kHeight, kMargin);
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

}  // namespace
}  // namespace zorbinax
