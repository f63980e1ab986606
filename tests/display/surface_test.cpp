// The memory surface: clipped primitives and Cairo text drawn into the same buffer.
#include <gtest/gtest.h>

#include <algorithm>

#include "screensaver/surface.h"

// Under the leak checker: the font library keeps its configuration and font patterns until the
// process ends; they are not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its unmangled name. The pattern is matched against the
  // allocation stack, so leaks that do not pass through this library are still reported.
  return "leak:libfontconfig.so\n";
}

namespace zorbinax {
namespace {

int CountPixels(const Surface& surface, Colour colour) {
  int count = 0;
  for (int y = 0; y < surface.Height(); ++y) {
    for (int x = 0; x < surface.Width(); ++x) count += surface.Pixel(x, y) == colour;
  }
  return count;
}

TEST(SurfaceTest, PrimitivesClipToTheSurface) {
  std::unique_ptr<Surface> surface = Surface::Make(8, 4);
  ASSERT_NE(surface, nullptr);
  // A new surface starts out black: 8 times 4 pixels.
  EXPECT_EQ(CountPixels(*surface, kBlack), 32);
  surface->HorizontalLine(-1, 0, 8, kWhite);
  surface->HorizontalLine(4, 0, 8, kWhite);
  surface->HorizontalLine(1, 6, 100, kWhite);
  surface->HorizontalLine(2, 5, 3, kWhite);
  // Rows -1 and 4 lie outside, and the line from 5 to 3 runs backwards, so these draw nothing.
  // Only the line from 6 to 100 leaves pixels, at columns 6 and 7.
  EXPECT_EQ(CountPixels(*surface, kWhite), 2);
  surface->FillRect(-3, 3, 5, 10, RgbColour(1, 2, 3));
  // Five columns from -3 on reach column 1, and only row 3 is inside, which leaves two pixels.
  EXPECT_EQ(CountPixels(*surface, RgbColour(1, 2, 3)), 2);
  EXPECT_EQ(surface->Pixel(1, 3), RgbColour(1, 2, 3));
  EXPECT_EQ(Surface::Make(-1, 4), nullptr);
  EXPECT_EQ(Surface::Make(Surface::kMaxSide + 1, 1), nullptr);
}

TEST(SurfaceTest, CairoTextFillsItsCellBelowItsOrigin) {
  TextRenderer* text = CairoTextRenderer();
  if (text == nullptr) GTEST_SKIP() << "built without Cairo";
  std::unique_ptr<Surface> surface = Surface::Make(120, 40);
  text->DrawText(*surface, 10, 17, "Phase 1: Analyze", kBlack, kWhite);
  int inked = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 120; ++x) {
      const Colour pixel = surface->Pixel(x, y);
      const bool inCell = x >= 10 && y >= 17 && y < 17 + TextRenderer::kTextCellHeight;
      if (!inCell) {
        // ASSERT stops at the first stray pixel, where EXPECT could report thousands.
        ASSERT_EQ(pixel, kBlack) << x << "," << y;
        continue;
      }
      inked += pixel != kWhite;
    }
  }
  EXPECT_EQ(surface->Pixel(10, 17), kWhite);  // paper at the cell's corner
  EXPECT_GT(inked, 20);
}

TEST(SurfaceTest, LaterTextCoversEarlierTextWhereTheyMeet) {
  TextRenderer* text = CairoTextRenderer();
  if (text == nullptr) GTEST_SKIP() << "built without Cairo";
  std::unique_ptr<Surface> over = Surface::Make(200, 20);
  std::unique_ptr<Surface> alone = Surface::Make(200, 20);
  // Blue is neither ink nor paper, so any place the text leaves uncovered stays recognisable.
  over->Fill(RgbColour(0, 0, 255));
  alone->Fill(RgbColour(0, 0, 255));
  text->DrawText(*over, 2, 0, "iiii", kBlack, kWhite);
  // The longer text starts at the same origin, so its paper must hide the shorter one completely.
  text->DrawText(*over, 2, 0, "MMMMMMMM", kBlack, kWhite);
  text->DrawText(*alone, 2, 0, "MMMMMMMM", kBlack, kWhite);
  // Comparing every pixel also catches faint remains of the first text at the edges of the
  // letters.
  EXPECT_TRUE(std::equal(over->Data(), over->Data() + 200 * 20, alone->Data()));
}

}  // namespace
}  // namespace zorbinax
