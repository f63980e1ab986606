// Move up with its index of the items below the gap against its straightforward form (a walk of
// the tree for every count and every best-fit search): the same move requests and the same
// best-fit and skip messages, also under failing and fragmenting moves.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/message_format.h"
#include "engine/fast_optimize.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_generator.h"
#include "engine/platform/sim/sim_volume.h"
#include "engine/support/generated_drive.h"
#include "straightforward_strategies.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// What a run saw: every move request and every message of the best-fit level, as text.
struct Record {
  std::vector<std::vector<uint64_t>> moves;
  std::vector<std::string> messages;
};
Record* g_record = nullptr;
std::function<void(DefragContext*)> g_strategy;

void RecordMove(FileItem*, uint64_t clusters, uint64_t from, uint64_t to, uint64_t vcn) {
  g_record->moves.push_back({clusters, from, to, vcn});
}

void RecordMessage(int32_t level, FileItem*, const char* format, ...) {
  if (level != 5) return;
  va_list args;
  va_start(args, format);
  g_record->messages.push_back(RenderMessage(format, args));
  va_end(args);
}

// Runs the strategy once on the analysed volume, when the final status of Action 0 comes.
void RunStrategyAtFinalStatus(DefragContext* context) {
  if (context->StatusPhase != 7 || !g_strategy) return;
  auto strategy = std::move(g_strategy);
  g_strategy = nullptr;
  strategy(context);
}

Record RunMoveUp(bool ntfs, const SimFault* fault, std::function<void(DefragContext*)> strategy) {
  testing::GeneratedDrive drive(ntfs, 30000, 0.55, 20261224);
  if (fault != nullptr) drive.volume().InjectFault(*fault);
  Record record;
  g_record = &record;
  g_strategy = std::move(strategy);
  RunZorbinax(u"C:\\", 0, 100, 1.0, nullptr, nullptr, nullptr, nullptr, RunStrategyAtFinalStatus,
              RecordMove, nullptr, RecordMessage, nullptr, nullptr, nullptr);
  EXPECT_TRUE(drive.volume().CheckIntegrity().empty());
  return record;
}

TEST(MoveUpIndex, MovesAndReportsAsTheStraightforwardForm) {
  SimFault failing;
  failing.kind = SimFaultKind::FailWithError;
  failing.point = SimFaultPoint::Move;
  failing.nth = 6;
  failing.repeat = true;
  SimFault fragmenting = failing;
  fragmenting.kind = SimFaultKind::FragmentAfterMove;
  fragmenting.nth = 4;
  for (const SimFault* fault : std::vector<const SimFault*>{nullptr, &failing, &fragmenting}) {
    for (bool ntfs : {true, false}) {
      SCOPED_TRACE(std::string(ntfs ? "ntfs" : "fat") + ", fault " +
                   (fault == nullptr ? "none" : std::to_string(static_cast<int>(fault->kind))));
      Record indexed = RunMoveUp(ntfs, fault, MoveUp);
      Record plain = RunMoveUp(ntfs, fault, straightforward::MoveUp);
      EXPECT_GT(indexed.moves.size(), 20u);
      EXPECT_EQ(indexed.moves, plain.moves);
      EXPECT_EQ(indexed.messages, plain.messages);
    }
  }
}

}  // namespace
}  // namespace zorbinax
