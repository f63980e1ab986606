// Cluster-map geometry on the memory surface: pixels from the bottom row up, the top margin by
// DebugLevel, the status band over the map, and the black finished screen.
#include <gtest/gtest.h>

#include "display_test_support.h"
#include "screensaver/cluster_colours.h"

namespace zorbinax {
namespace {

using Pixels = std::vector<std::pair<int, int>>;

// The map has 100 pixels, and a cluster lands on pixel cluster * 100 / VolumeClusters, rounded
// down. With 200 clusters, 198 to 200 gives pixel 99, which is column 9 of the tenth row from the
// bottom, y = 42 - 9 = 33. The range 0 to 1 ends on the pixel it starts on and paints nothing.
// Reversed ranges and a volume of zero clusters must paint nothing either.
TEST_F(DisplayTest, RangesScaleToPixelsFromTheBottomRowUp) {
  struct Case {
    uint64_t volumeClusters, first, end;
    Pixels painted;
  };
  // A 10 x 43 client at DebugLevel 1: a map of 10 rows of 10 pixels below y = 33.
  const Case cases[] = {
      {200, 0, 2, {{0, 42}}},
      {200, 0, 1, {}},
      {200, 198, 200, {{9, 33}}},
      {200, 5, 5, {}},
      {200, 9, 3, {}},
      {100, 8, 13, {{8, 42}, {9, 42}, {0, 41}, {1, 41}, {2, 41}}},
      {0, 0, 10, {}},
  };
  for (const Case& c : cases) {
    // A surface for each case, so that pixels of the case before do not count.
    ASSERT_TRUE(display.MakeSurface(10, 43));
    context.VolumeClusters = c.volumeClusters;
    OnPaintClusters(&context, c.first, c.end, PaintFragmented);
    Pixels painted = PaintedPixels();
    // The scan goes from the top down while the table lists the bottom row first, so both sides
    // are sorted before comparing.
    std::sort(painted.begin(), painted.end());
    Pixels expected = c.painted;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(painted, expected) << c.volumeClusters << " " << c.first << "-" << c.end;
  }
}

TEST_F(DisplayTest, FullRowsBetweenTheEndsAndNothingOutsideTheMap) {
  ASSERT_TRUE(display.MakeSurface(10, 43));
  context.VolumeClusters = 100;
  // Beyond the end of the volume: the map is full, the margin above it untouched.
  OnPaintClusters(&context, 15, 1000, PaintInUse);
  // The end is cut from 1000 to 100, leaving clusters 15 to 99, one pixel each. Cluster 15 is
  // column 5 of the second row from the bottom, so (4, 41) stays black.
  EXPECT_EQ(PaintedPixels().size(), 85u);
  EXPECT_EQ(PixelAt(4, 41), kBlack);
  EXPECT_EQ(PixelAt(5, 41), ClusterColours[PaintInUse]);
  EXPECT_EQ(PixelAt(0, 33), ClusterColours[PaintInUse]);
  EXPECT_EQ(PixelAt(9, 32), kBlack);
  // Later paints decide; an unknown colour code paints nothing.
  OnPaintClusters(&context, 0, 100, PaintMftZone);
  OnPaintClusters(&context, 0, 100, 7);
  // The second paint fills the 15 pixels left black before. Had code 7 painted anything, the
  // colour checked next would differ.
  EXPECT_EQ(PaintedPixels().size(), 100u);
  EXPECT_EQ(PixelAt(0, 42), ClusterColours[PaintMftZone]);
}

TEST_F(DisplayTest, MarginAndStatusBandByDebugLevelAndMode) {
  struct Case {
    int32_t debugLevel, mode;
    int mapTop, bandHeight;
  };
  // At level 2 in mode 0 the band is 49 rows high over a margin of 48, so it hides the top row of
  // the map. The expected colour therefore tests the band first.
  const Case cases[] = {
      {1, 0, 33, 33}, {1, 1, 33, 17}, {1, 2, 33, 0}, {2, 0, 48, 49}, {2, 1, 48, 33}, {2, 2, 48, 16},
  };
  for (const Case& c : cases) {
    FrontEnd().DebugLevel = c.debugLevel;
    FrontEnd().StatusBarMode = c.mode;
    ASSERT_TRUE(display.MakeSurface(10, 60));
    context.VolumeClusters = 10;
    // Ten clusters stretch over the whole map, 27 rows at level 1 and 12 at level 2, so any column
    // shows the same picture.
    OnPaintClusters(&context, 0, 10, PaintContiguous);
    // The size equals that of the surface made above, so the painted map is kept and the band goes
    // over it.
    ASSERT_TRUE(display.PaintDisplay(10, 60, nullptr));
    for (int y = 0; y < 60; ++y) {
      const Colour expected = y < c.bandHeight ? kWhite
                              : y < c.mapTop   ? kBlack
                                               : ClusterColours[PaintContiguous];
      ASSERT_EQ(PixelAt(5, y), expected) << c.debugLevel << "/" << c.mode << " y=" << y;
    }
  }
}

TEST_F(DisplayTest, StatusTextPositions) {
  struct Case {
    int32_t debugLevel, mode;
    std::vector<DrawnText> drawn;
  };
  const Case cases[] = {
      {1, 0, {{2, 0, "L0"}, {40, 0, "L1"}, {200, 0, "L2"}, {260, 0, "L3"}, {2, 17, "L4"}}},
      {1, 1, {{2, 0, "L0"}, {40, 0, "L1"}, {200, 0, "L2"}, {260, 0, "L3"}}},
      {1, 2, {}},
      {2,
       0,
       {{2, 0, "L0"}, {40, 0, "L1"}, {200, 0, "L2"}, {260, 0, "L3"}, {2, 17, "L4"}, {2, 33, "L5"}}},
      {2, 1, {{2, 0, "L0"}, {40, 0, "L1"}, {200, 0, "L2"}, {260, 0, "L3"}, {2, 17, "L5"}}},
      {2, 2, {{2, 0, "L5"}}},
  };
  for (const Case& c : cases) {
    FrontEnd().DebugLevel = c.debugLevel;
    FrontEnd().StatusBarMode = c.mode;
    // Lines 0 to 5 through the callbacks that own them; line 2 stays empty without progress.
    std::string l0 = "L0";
    OnResetDisplay("%s", l0.c_str());
    // The recorder only ever appends, so anything drawn earlier is dropped before the paint that
    // is checked.
    text.drawn.clear();
    ASSERT_TRUE(display.PaintDisplay(300, 100, nullptr));
    // The loop below indexes both lists by the same number, so unequal lengths must end the test
    // here.
    ASSERT_EQ(text.drawn.size(), c.drawn.size()) << c.debugLevel << "/" << c.mode;
    for (size_t i = 0; i < c.drawn.size(); ++i) {
      EXPECT_EQ(text.drawn[i].x, c.drawn[i].x);
      EXPECT_EQ(text.drawn[i].y, c.drawn[i].y);
    }
  }
}

TEST_F(DisplayTest, NewSurfaceRaisesRedrawRequestAndFinishedScreenIsBlack) {
  ASSERT_TRUE(display.PaintDisplay(20, 50, nullptr));
  // A new surface holds no map yet, so the request is raised on the first paint and again when the
  // width changes, but not when the size stays the same.
  EXPECT_EQ(FrontEnd().RedrawRequest, 1);
  FrontEnd().RedrawRequest = 0;
  ASSERT_TRUE(display.PaintDisplay(20, 50, nullptr));
  EXPECT_EQ(FrontEnd().RedrawRequest, 0);
  ASSERT_TRUE(display.PaintDisplay(30, 50, nullptr));
  EXPECT_EQ(FrontEnd().RedrawRequest, 1);

  context.VolumeClusters = 10;
  OnPaintClusters(&context, 0, 10, PaintBusy);
  // Stopping turns the painted map black and draws no status text, yet the surface is still handed
  // to the copy function exactly once.
  FrontEnd().RunState = RunStateStopped;
  text.drawn.clear();
  int copies = 0;
  ASSERT_TRUE(display.PaintDisplay(30, 50, [&](const Surface& surface) {
    ++copies;
    EXPECT_EQ(surface.Width(), 30);
  }));
  EXPECT_EQ(copies, 1);
  EXPECT_TRUE(PaintedPixels().empty());
  EXPECT_TRUE(text.drawn.empty());
}

TEST_F(DisplayTest, SurfaceThatCannotBeMadeGivesUpThePaint) {
  EXPECT_FALSE(display.PaintDisplay(Surface::kMaxSide + 1, 10, nullptr));
  // With no new surface there is nothing to fill again, so no redraw is requested.
  EXPECT_EQ(FrontEnd().RedrawRequest, 0);
  // Without a surface the callbacks still keep the bookkeeping.
  context.VolumeClusters = 10;
  context.PhaseWorkDone = 3;
  context.PhaseWorkTotal = 9;
  // The progress figures come from the context passed in, and must be taken over even when there
  // are no pixels to paint.
  OnPaintClusters(&context, 0, 10, PaintBusy);
  EXPECT_EQ(display.Progress().ProgressDone, 3u);
  EXPECT_EQ(display.Progress().ProgressTotal, 9u);
}

}  // namespace
}  // namespace zorbinax
