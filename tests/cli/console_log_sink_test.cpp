// Standard output after a second Ctrl-C: the log's entries are skipped, the summary still shows.
// Run in a child process, since the stop state is process-wide.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli_state.h"
#include "cli/run_stop.h"

namespace zorbinax {
namespace {

TEST(ConsoleLogSinkDeathTest, AfterASecondCtrlCOnlyTheSummaryIsPrinted) {
  EXPECT_EXIT(
      {
        ::testing::internal::CaptureStdout();
        ConsoleLogSink sink;
        RequestStop(SIGINT);
        RequestStop(SIGINT);
        sink.Append("- Total disk space: 1 bytes, 1 clusters");
        sink.Print("  stopped");
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::fputs(out.c_str(), stderr);
        std::exit(out == "  stopped\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorbinax
