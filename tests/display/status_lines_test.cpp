// The six status lines as the callbacks fill them, the progress bookkeeping and the percentage.
#include <gtest/gtest.h>

#include "display_test_support.h"
#include "screensaver/cluster_colours.h"
#include "screensaver/run_log.h"

namespace zorbinax {
namespace {

TEST_F(DisplayTest, PhaseChangeEmptiesLinesAndRestartsProgress) {
  OnResetDisplay("Processing %S", u"C:");
  EXPECT_EQ(display.Line(0), "Processing C:");
  EXPECT_EQ(log.entries.back(), "Processing C:");
  clock.nowMs = kNoonMs + 500;
  context.StatusPhase = 4;
  // The zone is counted from 0 in the context but from 1 on screen, so 1 reads "Zone 2".
  context.StatusZone = 1;
  display.StatusChanged(&context);
  EXPECT_EQ(display.Line(0), "C:");
  EXPECT_EQ(display.Line(1), "Zone 2: Sort");
  for (int line = 2; line < kStatusLineCount; ++line) EXPECT_EQ(display.Line(line), "");
  const ProgressBookkeeping progress = display.Progress();
  EXPECT_EQ(progress.PhaseStartTime, static_cast<uint64_t>(kNoonMs + 500));
  // Equal times mean that no progress has been reported in this phase yet, which keeps the
  // percentage hidden.
  EXPECT_EQ(progress.LastProgressTime, progress.PhaseStartTime);
  EXPECT_EQ(progress.ProgressTotal, 0u);
  display.StatusChanged(nullptr);
  EXPECT_EQ(display.Line(0), "");
}

TEST_F(DisplayTest, MoveAndAnalyzeLinesAndTheMoveLog) {
  FileItem item{};
  std::u16string path = u"C:\\data\\file.bin";
  // FullPath is a bare pointer into path, so the string must stay alive and unchanged while the
  // item is in use.
  item.FullPath = path.data();
  OnMove(&item, 1, 10, 20, 0);
  EXPECT_EQ(display.Line(3), "Moving 1 cluster from 10 to 20.");
  EXPECT_EQ(display.Line(4), "C:\\data\\file.bin");
  EXPECT_TRUE(log.entries.empty());  // moves are logged from DebugLevel 3 on

  FrontEnd().DebugLevel = 3;
  OnMove(&item, 7, 10, 20, 4);
  OnMove(nullptr, 1, 5, 6, 0);
  EXPECT_EQ(display.Line(3), "Moving 1 cluster from 5 to 6.");
  EXPECT_EQ(display.Line(4), "");
  // The log names the VCN only when it is not zero: 4 appears in the first entry, 0 is left out of
  // the second.
  EXPECT_EQ(log.entries, (std::vector<std::string>{
                             "C:\\data\\file.bin\n  Moving 7 clusters from 10 to 20, VCN=4.",
                             "\n  Moving 1 cluster from 5 to 6."}));

  context.FileCount = 12;
  context.DirectoryCount = 3;
  context.ItemClustersTotal = 400;
  OnAnalyze(&context, &item);
  EXPECT_EQ(display.Line(3), "Files 12, Directories 3, Clusters 400");
  EXPECT_EQ(display.Line(4), "C:\\data\\file.bin");
  context.FileCount = 0;
  OnAnalyze(&context, nullptr);
  EXPECT_EQ(display.Line(3), "");
  EXPECT_EQ(display.Line(4), "");
}

TEST_F(DisplayTest, MessagesFillLinesOnlyWhenTheyPass) {
  FileItem item{};
  std::u16string path(600, u'x');
  item.FullPath = path.data();
  // Level 2 does not pass here, so neither the item's path nor the text may reach the lines; level
  // 1 below does pass.
  OnMessage(2, &item, "hidden %u", 1u);
  EXPECT_EQ(display.Line(4), "");
  EXPECT_EQ(display.Line(5), "");
  OnMessage(1, &item, "shown %u", 2u);
  // The path of 600 characters is cut to the 511 that a line holds.
  EXPECT_EQ(display.Line(4), std::string(511, 'x'));
  EXPECT_EQ(display.Line(5), "shown 2");
  // Without an item line 4 keeps its text; without a format line 5 does.
  OnMessage(0, nullptr, "next");
  OnMessage(0, nullptr, nullptr);
  EXPECT_EQ(display.Line(4), std::string(511, 'x'));
  EXPECT_EQ(display.Line(5), "next");
}

TEST_F(DisplayTest, ResetClearsTheMapAndOnlyWithAMessageTheLines) {
  ASSERT_TRUE(display.MakeSurface(10, 43));
  context.VolumeClusters = 10;
  OnPaintClusters(&context, 0, 10, PaintUnmovable);
  OnMessage(0, nullptr, "kept");
  OnResetDisplay(nullptr);
  EXPECT_TRUE(PaintedPixels().empty());
  EXPECT_EQ(display.Line(5), "kept");
  std::string longText(700, 'y');
  OnResetDisplay("%s", longText.c_str());
  EXPECT_EQ(display.Line(0), std::string(511, 'y'));
  EXPECT_EQ(display.Line(5), "");
}

TEST(PercentageTextTest, ShownOnlyAfterThreeSecondsAndCapped) {
  struct Case {
    ProgressBookkeeping progress;
    uint64_t now;
    const char* expected;  // null: no percentage
  };
  // The share done is multiplied by the time since the phase start and divided by the time up to
  // the last report. For 3 of 8 that is 37.5 % times 8000 / 4000, so 75 %; 3 of 4 would give 150 %
  // and is capped. A clock before the phase start must give 0 and not wrap around in unsigned
  // arithmetic.
  const Case cases[] = {
      {{1000, 4000, 1, 2}, 5000, nullptr},  // report within the first 3 seconds
      {{1000, 5000, 1, 4}, 5000, "25.00%"},
      {{1000, 5000, 3, 8}, 9000, "75.00%"},   // stretched to now
      {{1000, 5000, 3, 4}, 9000, "100.00%"},  // capped
      {{1000, 5000, 0, 0}, 9000, nullptr},    // no total
      {{1000, 5000, 1, 2}, 500, "0.00%"},     // clock set back
  };
  for (const Case& c : cases) {
    const std::optional<std::string> text = PercentageText(c.progress, c.now);
    if (c.expected == nullptr) {
      // The streamed *text is evaluated only when the expectation fails, that is, when there is a
      // value to print.
      EXPECT_FALSE(text.has_value()) << *text;
    } else {
      EXPECT_EQ(text.value_or("none"), c.expected);
    }
  }
}

TEST_F(DisplayTest, PaintDisplayWritesThePercentageIntoLineTwo) {
  context.StatusPhase = 1;
  display.StatusChanged(&context);
  context.VolumeClusters = 10;
  context.PhaseWorkDone = 1;
  context.PhaseWorkTotal = 2;
  clock.nowMs = kNoonMs + 2000;
  OnPaintClusters(&context, 0, 1, PaintBusy);
  ASSERT_TRUE(display.PaintDisplay(300, 60, nullptr));
  EXPECT_EQ(display.Line(2), "");
  clock.nowMs = kNoonMs + 4000;
  // This second report is needed: the 3 seconds are measured up to the last report, not up to the
  // repaint, and the first came after only 2.
  OnPaintClusters(&context, 0, 1, PaintBusy);
  // Forget the first repaint, so that index 2 below refers to the second one.
  text.drawn.clear();
  ASSERT_TRUE(display.PaintDisplay(300, 60, nullptr));
  EXPECT_EQ(display.Line(2), "50.00%");
  EXPECT_EQ(text.drawn[2], (DrawnText{200, 0, "50.00%"}));
}

// The analysis lines are rendered when read: they must show the item and the counts as they were
// when reported, though the item is gone and the counts have grown by the next repaint.
TEST_F(DisplayTest, AnalysisLinesOutliveTheItemAndShowTheCountsOfTheirTime) {
  auto path = std::make_unique<std::u16string>(u"C:\\d\\\u00e9t\u00e9.txt");
  FileItem item{};
  item.FullPath = path->data();
  context.FileCount = 5;
  context.DirectoryCount = 2;
  context.ItemClustersTotal = 90;
  OnAnalyze(&context, &item);
  // Overwriting the path before freeing it makes a late read through the old pointer show up as a
  // row of z.
  path->assign(path->size(), u'z');
  path.reset();
  context.FileCount = 6;
  ASSERT_TRUE(display.PaintDisplay(300, 60, nullptr));
  EXPECT_EQ(text.drawn[3], (DrawnText{260, 0, "Files 5, Directories 2, Clusters 90"}));
  EXPECT_EQ(text.drawn[4], (DrawnText{2, 17, "C:\\d\\\u00e9t\u00e9.txt"}));
  EXPECT_EQ(display.Line(4), "C:\\d\\\u00e9t\u00e9.txt");

  // A later text in either line replaces the deferred one, a message without an item does not.
  std::u16string longPath(300, u'\u00e9');  // 600 bytes: cut at a whole character
  item.FullPath = longPath.data();
  OnAnalyze(&context, &item);
  OnMessage(0, nullptr, "no item");
  std::string cut;
  // Each of these characters takes two bytes in UTF-8, so 255 of them fill 510 bytes and a 256th
  // would pass the limit of 511.
  for (int i = 0; i < 255; ++i) cut += "\u00e9";
  EXPECT_EQ(display.Line(4), cut);
  OnMove(nullptr, 2, 1, 9, 0);
  EXPECT_EQ(display.Line(3), "Moving 2 clusters from 1 to 9.");
  EXPECT_EQ(display.Line(4), "");
  // Fill both lines with deferred text once more, to show that a phase change drops it as well.
  OnAnalyze(&context, &item);
  display.StatusChanged(&context);
  EXPECT_EQ(display.Line(3), "");
  EXPECT_EQ(display.Line(4), "");
}

}  // namespace
}  // namespace zorbinax
