// The stop handlers and their state.
#include "cli/run_stop.h"

#include <atomic>
#include <csignal>

#include "screensaver/front_end_state.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

std::atomic<int> firstSignal{0};
std::atomic<int> interrupts{0};

void OnStopSignal(int signal) {
#ifdef _WIN32
  // The Windows C library resets a handler once it has run; a second Ctrl-C must still hurry.
  std::signal(signal, OnStopSignal);
#endif
  RequestStop(signal);
}

}  // namespace

void RequestStop(int signal) {
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  if (signal == SIGINT) interrupts.fetch_add(1);
  StopZorbinax(&FrontEnd().RunState, -1);
}

void InstallStopHandlers() {
#ifdef _WIN32
  for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, OnStopSignal);
#else
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int StopSignal() {
  return firstSignal.load();
}

bool Hurry() {
  return interrupts.load() >= 2;
}

}  // namespace zorbinax
