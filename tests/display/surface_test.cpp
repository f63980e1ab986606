// The memory surface: clipped primitives and Cairo text drawn into the same buffer.
#include <gtest/gtest.h>

#include "screensaver/surface.h"

// Under the leak checker: the font library keeps its configuration and font patterns until the
// process ends; they are not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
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
  EXPECT_EQ(CountPixels(*surface, kBlack), 32);
  surface->HorizontalLine(-1, 0, 8, kWhite);
  surface->HorizontalLine(4, 0, 8, kWhite);
  surface->HorizontalLine(1, 6, 100, kWhite);
  surface->HorizontalLine(2, 5, 3, kWhite);
  EXPECT_EQ(CountPixels(*surface, kWhite), 2);
  surface->FillRect(-3, 3, 5, 10, RgbColour(1, 2, 3));
  EXPECT_EQ(CountPixels(*surface, RgbColour(1, 2, 3)), 2);
  EXPECT_EQ(surface->Pixel(1, 3), RgbColour(1, 2, 3));
  EXPECT_EQ(Surface::Make(-1, 4), nullptr);
  EXPECT_EQ(Surface::Make(Surface::kMaxSide + 1, 1), nullptr);
}

TEST(SurfaceTest, CairoTextDrawsIntoTheBufferBelowItsOrigin) {
  TextRenderer* text = CairoTextRenderer();
  if (text == nullptr) GTEST_SKIP() << "built without Cairo";
  std::unique_ptr<Surface> surface = Surface::Make(120, 40);
  surface->Fill(kWhite);
  text->DrawText(*surface, 10, 17, "Phase 1: Analyze", kBlack);
  int inked = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 120; ++x) {
      if (surface->Pixel(x, y) == kWhite) continue;
      ++inked;
      EXPECT_GE(x, 10);
      EXPECT_GE(y, 17);
      EXPECT_LT(y, 17 + 16);  // one status line
    }
  }
  EXPECT_GT(inked, 20);
}

}  // namespace
}  // namespace zorbinax
