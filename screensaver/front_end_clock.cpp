// The real clock of the front end.
#include "screensaver/front_end_clock.h"

#include <chrono>

#include "base/host_time.h"

namespace zorbinax {
namespace {

class RealClock : public FrontEndClock {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

// Never destroyed: DefragThread may still stamp log entries while the process ends.
FrontEndClock& SystemClock() {
  static RealClock* const clock = new RealClock;
  return *clock;
}

int64_t SecondsOf(int64_t milliseconds) {
  int64_t seconds = milliseconds / 1000;
  return (milliseconds % 1000 < 0) ? seconds - 1 : seconds;
}

std::tm LocalTimeOf(int64_t seconds) {
  return LocalTimeAt(seconds);
}

}  // namespace zorbinax
