/*
 * Tests ThrottlePause against a fake clock that moves on by each sleep and records its length. The
 * work time so far, scaled by the speed percentage, gives the time that should have passed since
 * the start; the pause makes up the difference. Each test sets the clock, calls ThrottlePause and
 * reads the sleeps and the context fields.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/throttle.h"
#include "tests/engine/fake_platform.h"

namespace zorbinax::testing {
namespace {

// A volume that started at `startMs` with no pause yet, as the volume step leaves it.
DefragContext VolumeStartedAt(int64_t startMs, int32_t speedPercent) {
  DefragContext context{};
  context.SpeedPercent = speedPercent;
  context.ThrottleStartMs = startMs;
  context.ThrottleMarkMs = startMs;
  return context;
}

TEST(Throttle, FullSpeedValuesNeverSleepOrTouchTheFields) {
  ScopedFakePlatform platform;
  // A minute has passed in each case, so a speed that was wrongly throttled would show up as a
  // sleep or a moved mark.
  for (int32_t speed : {100, 0, -5, 250}) {
    DefragContext context = VolumeStartedAt(1000, speed);
    platform.fake.nowMs = 61000;
    ThrottlePause(&context);
    EXPECT_EQ(context.ThrottleWorkMs, 0);
    EXPECT_EQ(context.ThrottleMarkMs, 1000);
  }
  EXPECT_TRUE(platform.fake.sleeps.empty());
}

TEST(Throttle, HalfSpeedSleepsAsLongAsItWorked) {
  ScopedFakePlatform platform;
  DefragContext context = VolumeStartedAt(10000, 50);
  platform.fake.nowMs = 11000;
  ThrottlePause(&context);
  // 1000 ms of work at 50 percent should take 2000 ms; 1000 have passed, so 1000 are slept and the
  // mark ends at 12000.
  EXPECT_EQ(platform.fake.sleeps, std::vector<uint32_t>{1000});
  EXPECT_EQ(context.ThrottleWorkMs, 1000);
  EXPECT_EQ(context.ThrottleMarkMs, 12000);
  // Pauses never count as work: another 500 ms of work asks for 500 ms more.
  platform.fake.nowMs += 500;
  ThrottlePause(&context);
  EXPECT_EQ(platform.fake.sleeps.back(), 500u);
}

TEST(Throttle, LongDeficitIsPaidInPausesOfThirtySeconds) {
  ScopedFakePlatform platform;
  DefragContext context = VolumeStartedAt(0, 1);
  platform.fake.nowMs = 2000;  // target: 200 s after the start
  // 2000 ms of work at 1 percent ask for 200000 ms. Six pauses of 30000 bring the clock to 182000,
  // and the mark keeps them from counting as work.
  for (int i = 0; i < 6; ++i) ThrottlePause(&context);
  EXPECT_EQ(platform.fake.sleeps,
            (std::vector<uint32_t>{30000, 30000, 30000, 30000, 30000, 30000}));
  ThrottlePause(&context);
  EXPECT_EQ(platform.fake.sleeps.back(), 18000u);  // 200 s - 182 s
  ThrottlePause(&context);
  EXPECT_EQ(platform.fake.sleeps.size(), 7u);
}

TEST(Throttle, ClockSetBackAddsNoWorkAndMovesTheStart) {
  ScopedFakePlatform platform;
  DefragContext context = VolumeStartedAt(4000000, 50);
  context.ThrottleWorkMs = 10;
  // The clock falls to 400000, which becomes the new start. The 10 ms of earlier work still ask
  // for 20 ms in all, none of which has passed since then.
  platform.fake.nowMs = 4000000 - 3600000;
  ThrottlePause(&context);
  EXPECT_EQ(context.ThrottleWorkMs, 10);
  EXPECT_EQ(context.ThrottleStartMs, 400000);
  EXPECT_EQ(platform.fake.sleeps, std::vector<uint32_t>{20});
}

}  // namespace
}  // namespace zorbinax::testing
