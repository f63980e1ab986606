// LocateGap against hand-made bitmaps, and against a literal cluster-by-cluster scan on random
// bitmaps: the word-skipping scan must give the same answer and report the same gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <random>
#include <vector>

#include "engine/gap_finder.h"
#include "engine/messages.h"
#include "engine/platform/platform.h"
#include "fake_platform.h"

namespace zorbinax {
namespace {

// The test platform with a volume bitmap, answering FSCTL_GET_VOLUME_BITMAP as Windows does:
// the start rounded down to a multiple of 8, BitmapSize counted to the end of the volume and
// ERROR_MORE_DATA when the rest does not fit.
class BitmapPlatform final : public testing::FakePlatform {
 public:
  // One entry per cluster, true when taken. Its length is the volume size this platform answers
  // with, so it has to agree with VolumeClusters in the context.
  std::vector<bool> inUse;
  int requests = 0;
  int failAtRequest = 0;     // 1-based; 0 never fails
  bool noWholeByte = false;  // a faulty file system: more data, but not one whole byte of it

  uint32_t ControlDevice(ZHandle, uint32_t code, const void* input, uint32_t, void* output,
                         uint32_t outputBytes, uint32_t*) override {
    if (code != ZW_FSCTL_GET_VOLUME_BITMAP) return ZW_ERROR_INVALID_FUNCTION;
    // The count goes up before the comparison, so a failing request is counted too, and 0 can
    // never match.
    if (++requests == failAtRequest) return ZW_ERROR_NOT_READY;
    // BitmapSize 4 gives 4 / 8 = 0 whole bytes, yet the status promises more. A scan that just
    // asked again from the same cluster would never end.
    if (noWholeByte) {
      auto* answer = static_cast<VolumeBitmapBuffer*>(output);
      answer->StartingLcn = static_cast<const StartingLcnInputBuffer*>(input)->StartingLcn;
      answer->BitmapSize = 4;
      return ZW_ERROR_MORE_DATA;
    }
    uint64_t start = static_cast<const StartingLcnInputBuffer*>(input)->StartingLcn & ~7ull;
    if (start >= inUse.size()) return ZW_ERROR_INVALID_PARAMETER;
    auto* answer = static_cast<VolumeBitmapBuffer*>(output);
    uint64_t clusters = inUse.size() - start;
    // Each bitmap byte describes eight clusters, so 65536 bytes after the header cover 524288
    // clusters. A larger volume takes more than one request.
    uint64_t room = (outputBytes - kVolumeBitmapHeaderBytes) * 8ull;
    uint64_t given = std::min(clusters, room);
    answer->StartingLcn = static_cast<int64_t>(start);
    answer->BitmapSize = static_cast<int64_t>(clusters);
    // Rounds up to cover a last partial byte: 1005 clusters fill 126 bytes, the last with five
    // meaningful bits. Clearing first matters because the loop below only sets bits and the caller
    // reuses its buffer.
    std::memset(answer->Buffer, 0, (given + 7) / 8);
    for (uint64_t i = 0; i < given; ++i) {
      if (inUse[start + i]) answer->Buffer[i / 8] |= uint8_t(1u << (i % 8));
    }
    return clusters > room ? ZW_ERROR_MORE_DATA : ZW_ERROR_SUCCESS;
  }
};

// Half-open: `end` is the first cluster after the gap, so the size is end - begin.
struct Gap {
  uint64_t begin;
  uint64_t end;
  bool operator==(const Gap&) const = default;
};

struct Message {
  int32_t level;
  const char* format;
  std::string text;  // the error text of message 12
};
// The message callback is a plain function with no pointer to the fixture, so what it records
// lives in globals, which SetUp empties before each test.
std::vector<Message> g_messages;
std::vector<Gap> g_reportedGaps;  // message 13, as begin and end

void RecordMessage(int32_t level, FileItem*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message message{level, format, ""};
  // Messages are recognised by the address of their format, which works because SetUp hands
  // kBuiltInMessages itself to the context. The arguments must be read with the types and in the
  // order they were passed; message 13 carries begin and size, stored here as begin and end.
  if (format == kBuiltInMessages[13]) {
    uint64_t begin = va_arg(args, uint64_t);
    uint64_t size = va_arg(args, uint64_t);
    g_reportedGaps.push_back({begin, begin + size});
  } else if (format == kBuiltInMessages[12]) {
    message.text = va_arg(args, const char*);
  }
  va_end(args);
  g_messages.push_back(message);
}

// A maximumLcn of 0 means no upper limit. With mustFit 0 the largest gap is accepted when none is
// big enough; a nonzero findHighest asks for the last fitting gap instead of the first.
struct Query {
  uint64_t minimumLcn = 0;
  uint64_t maximumLcn = 0;
  uint64_t minimumSize = 0;
  int mustFit = 1;
  int findHighest = 0;
};

// `gap` keeps ~0 in both fields when nothing is delivered, so comparing answers also checks that a
// failed search leaves the caller's variables alone.
struct Answer {
  int result;
  Gap gap;
  std::vector<Gap> reported;
  bool operator==(const Answer&) const = default;
};

// The search as a walk over single clusters, kept here as the definition the fast scan must meet.
Answer LiteralScan(const DefragContext& context, const Query& q) {
  Answer answer{0, {~0ull, ~0ull}, {}};
  if (q.minimumLcn >= context.VolumeClusters) return answer;
  auto buffer = std::make_unique<uint8_t[]>(kVolumeBitmapHeaderBytes + 65536);
  auto* bitmap = reinterpret_cast<VolumeBitmapBuffer*>(buffer.get());
  uint64_t maximumLcn = q.maximumLcn;
  uint64_t lcn = q.minimumLcn;
  // Starting as "in use" lets a free first cluster open a gap. This state and gapStart live
  // outside the request loop, so a run that continues into the next answer stays one gap.
  bool previousInUse = true;
  uint64_t gapStart = 0;
  Gap highest{0, 0};
  Gap largest{0, 0};
  bool delivered = false;
  // Reports every finished gap, fitting or not. A first-fit search stops at the first that fits;
  // otherwise `highest` is overwritten each time, and as the walk goes upwards the last one kept
  // is the highest.
  auto endGap = [&](uint64_t begin, uint64_t end) {
    answer.reported.push_back({begin, end});
    if (begin >= q.minimumLcn && end - begin >= q.minimumSize) {
      if (q.findHighest == 0) {
        answer.gap = {begin, end};
        delivered = true;
        return;
      }
      highest = {begin, end};
    }
    // A begin of 0 doubles as "nothing recorded", so a gap at LCN 0 is replaced by the next one
    // whatever its size. The strict comparison keeps the lower of two equal gaps: after [20,30),
    // [40,50) changes nothing.
    if (largest.begin == 0 || largest.end - largest.begin < end - begin) largest = {begin, end};
  };
  for (;;) {
    StartingLcnInputBuffer input{static_cast<int64_t>(lcn)};
    uint32_t status = CurrentPlatform().ControlDevice(
        context.VolumeDevice, ZW_FSCTL_GET_VOLUME_BITMAP, &input, 8, buffer.get(), 65552, nullptr);
    if (status != 0 && status != ZW_ERROR_MORE_DATA) return {0, {~0ull, ~0ull}, {}};
    uint64_t answerEnd = bitmap->StartingLcn + bitmap->BitmapSize;
    if (lcn >= answerEnd) return answer;
    if (maximumLcn == 0) maximumLcn = answerEnd;
    // Goes back to the rounded start of the answer so that bit i and lcn stay in step. For a
    // minimum of 25 the answer starts at 24, and cluster 24 is skipped below.
    lcn = bitmap->StartingLcn;
    // BitmapSize counts to the end of the volume, not just what fitted, hence the cap at the
    // buffer's 65536 bytes. The division drops up to seven last clusters.
    uint64_t bytes = std::min<uint64_t>(bitmap->BitmapSize / 8, 65536);
    bool reachedMaximum = false;
    for (uint64_t i = 0; i < bytes * 8; ++i, ++lcn) {
      if (lcn >= maximumLcn) {
        reachedMaximum = true;
        break;
      }
      if (lcn < q.minimumLcn) continue;
      bool inUse = (bitmap->Buffer[i / 8] >> (i % 8)) & 1;
      // Reserved ranges count as in use whatever the bitmap says. The end is exclusive, so an
      // unused {0, 0} entry matches no cluster.
      for (const MftExclude& range : context.MftExcludes) {
        if (range.Start <= lcn && lcn < range.End) inUse = true;
      }
      if (previousInUse && !inUse) gapStart = lcn;
      if (!previousInUse && inUse) {
        endGap(gapStart, lcn);
        if (delivered) {
          answer.result = 1;
          return answer;
        }
      }
      previousInUse = inUse;
    }
    if (reachedMaximum || status != ZW_ERROR_MORE_DATA || lcn >= answerEnd || lcn >= maximumLcn) {
      break;
    }
  }
  // A run still free where the walk stops has met no in-use cluster to close it. With a maximum of
  // 45, the run from 40 ends here as [40,45).
  if (!previousInUse) endGap(gapStart, lcn);
  if (delivered) {
    answer.result = 1;
  } else if (q.findHighest != 0 && highest.begin != 0) {
    // The highest fitting gap takes precedence; the largest is only a fallback when mustFit is 0.
    // Both skip a gap that begins at LCN 0.
    answer = {1, highest, answer.reported};
  } else if (q.mustFit == 0 && largest.begin != 0) {
    answer = {1, largest, answer.reported};
  }
  return answer;
}

class GapFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrentPlatform(&platform_);
    platform_.errorTexts[ZW_ERROR_NOT_READY] = "The device is not ready.";
    g_messages.clear();
    g_reportedGaps.clear();
    // An arbitrary non-null value: BitmapPlatform ignores the handle.
    context_.VolumeDevice = reinterpret_cast<ZHandle>(0x10);
    context_.OnMessage = RecordMessage;
    context_.Messages = kBuiltInMessages;
  }
  // platform_ dies with the fixture, so the global pointer to it must be dropped first.
  void TearDown() override { SetCurrentPlatform(nullptr); }

  // A volume of `clusters` clusters, free except for the given in-use ranges.
  void MakeVolume(uint64_t clusters, std::vector<Gap> used = {}) {
    platform_.inUse.assign(clusters, false);
    for (const Gap& range : used) {
      std::fill(platform_.inUse.begin() + range.begin, platform_.inUse.begin() + range.end, true);
    }
    context_.VolumeClusters = clusters;
  }

  Answer Locate(const Query& q) {
    g_reportedGaps.clear();
    Gap gap{~0ull, ~0ull};
    int result = LocateGap(&context_, q.minimumLcn, q.maximumLcn, q.minimumSize, q.mustFit,
                           q.findHighest, &gap.begin, &gap.end);
    return {result, gap, g_reportedGaps};
  }

  BitmapPlatform platform_;
  DefragContext context_{};
};

TEST_F(GapFinderTest, DeliversTheGapEachOptionAsks) {
  // Free: [0,4) [10,14) [20,30) [40,50) [60,100).
  MakeVolume(104, {{4, 10}, {14, 20}, {30, 40}, {50, 60}, {100, 104}});
  struct Case {
    const char* what;
    Query query;
    int result;
    Gap gap;
  } cases[] = {
      {"first fit of any size from 0", {0, 0, 0, 1, 0}, 1, {0, 4}},
      {"first fit of 10", {0, 0, 10, 1, 0}, 1, {20, 30}},
      {"run begun before the minimum starts at it", {25, 0, 3, 1, 0}, 1, {25, 30}},
      {"run past the maximum ends at it", {35, 45, 1, 1, 0}, 1, {40, 45}},
      {"highest fitting gap", {0, 0, 10, 1, 1}, 1, {60, 100}},
      {"highest below a maximum", {0, 55, 10, 1, 1}, 1, {40, 50}},
      {"nothing fits, must fit", {0, 0, 41, 1, 0}, 0, {~0ull, ~0ull}},
      {"nothing fits, largest instead", {0, 0, 41, 0, 0}, 1, {60, 100}},
      {"equal largest gaps: the lower", {0, 55, 11, 0, 0}, 1, {20, 30}},
      {"highest beginning at LCN 0 is not recorded", {0, 4, 1, 1, 1}, 0, {~0ull, ~0ull}},
      {"largest beginning at LCN 0 is not recorded", {0, 8, 5, 0, 0}, 0, {~0ull, ~0ull}},
  };
  for (const Case& c : cases) {
    Answer answer = Locate(c.query);
    EXPECT_EQ(answer.result, c.result) << c.what;
    EXPECT_EQ(answer.gap, c.gap) << c.what;
  }
}

TEST_F(GapFinderTest, MftReservedRangesSplitGapsAndAreNeverFree) {
  MakeVolume(100, {{90, 100}});
  context_.MftExcludes[0] = {20, 30};
  context_.MftExcludes[1] = {25, 40};  // overlapping ranges act as one
  context_.MftExcludes[2] = {60, 61};
  Answer answer = Locate({0, 0, 0, 1, 1});
  // Searching for the highest gap walks to the end, so all three gaps get reported. The two
  // overlapping ranges together block [20,40).
  EXPECT_EQ(answer.gap, (Gap{61, 90}));
  EXPECT_EQ(answer.reported, (std::vector<Gap>{{0, 20}, {40, 60}, {61, 90}}));
}

TEST_F(GapFinderTest, RequestsAndTheirLimits) {
  // A free run across the boundary of two bitmap requests is one gap.
  MakeVolume(600000, {{0, 500000}, {530000, 600000}});
  // The first answer ends at cluster 524288, inside the free run, so the second must continue it.
  EXPECT_EQ(Locate({0, 0, 1, 1, 0}).gap, (Gap{500000, 530000}));
  EXPECT_EQ(platform_.requests, 2);

  // The clusters after the last whole bitmap byte are never examined.
  MakeVolume(1005, {{0, 990}});
  EXPECT_EQ(Locate({0, 0, 0, 1, 0}).gap, (Gap{990, 1000}));

  platform_.requests = 0;
  // The minimum equals the volume size, so the search must give up before asking for any bitmap,
  // even with mustFit 0.
  EXPECT_EQ(Locate({1005, 0, 0, 0, 0}).result, 0);
  EXPECT_EQ(platform_.requests, 0);
}

TEST_F(GapFinderTest, AnswerWithoutAWholeByteEndsTheSearch) {
  MakeVolume(1000);
  platform_.noWholeByte = true;
  EXPECT_EQ(Locate({0, 0, 1, 1, 0}).result, 0);
  EXPECT_EQ(platform_.requests, 1);
}

TEST_F(GapFinderTest, UnreadableBitmapIsReportedAndDeliversNothing) {
  MakeVolume(600000, {{0, 10}, {20, 30}});
  platform_.failAtRequest = 2;  // the first answer already recorded a largest gap
  // No gap can hold 600000 clusters, so the scan has to go on to the failing request. By then
  // [10,20) is recorded, and mustFit 0 would deliver it if the error did not win.
  Answer answer = Locate({0, 0, 600000, 0, 0});
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.gap, (Gap{~0ull, ~0ull}));
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back().level, 1);
  EXPECT_EQ(g_messages.back().format, kBuiltInMessages[12]);
  EXPECT_EQ(g_messages.back().text, "[21] The device is not ready.");

  // The only-ask form: no place to store the gap.
  platform_.failAtRequest = 0;
  EXPECT_EQ(LocateGap(&context_, 0, 0, 5, 1, 0, nullptr, nullptr), 1);
}

// Random runs of every length class: single clusters, runs inside a word, whole words.
std::vector<bool> RandomBitmap(std::mt19937_64& random, uint64_t clusters) {
  std::vector<bool> bits(clusters);
  // Upper limits for the run length. One is drawn per bitmap, and runs alternate between free and
  // in use, so neighbouring runs never merge.
  const uint64_t runScale[] = {3, 40, 300, 5000};
  uint64_t scale = runScale[random() % 4];
  bool state = random() % 2;
  for (uint64_t lcn = 0; lcn < clusters;) {
    uint64_t run = 1 + random() % scale;
    for (uint64_t i = 0; i < run && lcn < clusters; ++i) bits[lcn++] = state;
    state = !state;
  }
  return bits;
}

TEST_F(GapFinderTest, SameAnswersAsTheLiteralScanOnRandomBitmaps) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 random(20261222);
  for (int round = 0; round < 400; ++round) {
    // A few volumes need several bitmap requests; most are small so that the literal scan is quick.
    uint64_t clusters = round % 50 == 0 ? 524288 + 1 + random() % 600000 : 1 + random() % 5000;
    platform_.inUse = RandomBitmap(random, clusters);
    context_.VolumeClusters = clusters;
    for (MftExclude& range : context_.MftExcludes) {
      range = {0, 0};
      if (random() % 3 == 0) continue;
      range.Start = random() % clusters;
      // The length may be 0, which reserves nothing, and the end may lie past the volume.
      range.End = range.Start + random() % 200;
    }
    for (int q = 0; q < 8; ++q) {
      Query query;
      // The limits may fall just outside the volume, and the maximum may lie below the minimum, so
      // empty searches are compared as well.
      query.minimumLcn = random() % 4 == 0 ? 0 : random() % (clusters + 2);
      query.maximumLcn = random() % 2 == 0 ? 0 : random() % (clusters + 10);
      query.minimumSize = random() % 3 == 0 ? 0 : random() % 300;
      query.mustFit = random() % 2;
      query.findHighest = random() % 2;
      Answer fast = Locate(query);
      ASSERT_EQ(fast, LiteralScan(context_, query))
          << "round " << round << " query " << q << " clusters " << clusters << " min "
          << query.minimumLcn << " max " << query.maximumLcn << " size " << query.minimumSize
          << " mustFit " << query.mustFit << " highest " << query.findHighest;
    }
  }
}

}  // namespace
}  // namespace zorbinax
