// A front-end fixture with an installed display model on a memory surface, and a text renderer
// that records where each text went instead of drawing it.
#pragma once

#include <string>
#include <vector>

#include "screensaver/display_model.h"
#include "screensaver/front_end_fixture.h"

namespace zorbinax {

struct DrawnText {
  int x;
  int y;
  std::string text;
  bool operator==(const DrawnText&) const = default;
};

class RecordingText : public TextRenderer {
 public:
  void DrawText(Surface&, int x, int y, std::string_view text, Colour ink, Colour paper) override {
    EXPECT_EQ(ink, kBlack);
    EXPECT_EQ(paper, kWhite);
    drawn.push_back({x, y, std::string(text)});
  }
  std::vector<DrawnText> drawn;
};

class DisplayTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    InstallDisplay(&display);
    context.VolumeRoot = volumeRoot;
  }

  // The map pixels (x, y) painted in a colour other than black.
  std::vector<std::pair<int, int>> PaintedPixels() const {
    std::vector<std::pair<int, int>> painted;
    display.VisitSurface([&](const Surface* surface) {
      for (int y = 0; y < surface->Height(); ++y) {
        for (int x = 0; x < surface->Width(); ++x) {
          if (surface->Pixel(x, y) != kBlack) painted.emplace_back(x, y);
        }
      }
    });
    return painted;
  }

  Colour PixelAt(int x, int y) const {
    Colour colour = 0;
    display.VisitSurface([&](const Surface* surface) { colour = surface->Pixel(x, y); });
    return colour;
  }

  RecordingText text;
  DisplayModel display{&text};
  ZChar volumeRoot[3] = {u'C', u':', 0};
  DefragContext context{};
};

}  // namespace zorbinax
