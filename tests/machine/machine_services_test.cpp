// The machine's clock, environment, error texts and file reading.
#include <gtest/gtest.h>

#include <chrono>

#include "base/utf.h"
#include "engine/platform/machine/machine.h"
#include "machine/sim_machine.h"

namespace zorbinax {
namespace {

TEST(MachineClockTest, VirtualClockMovesOnlyWhenToldOrSleeping) {
  Machine machine;
  machine.UseVirtualClock(1'000'000);
  machine.SleepMs(250);
  machine.AdvanceClockMs(50);
  EXPECT_EQ(1'000'300, machine.NowMs());
  // Only SleepMs counts as a sleep. AdvanceClockMs moves the time without touching either counter,
  // so the slept total is 250 although the clock went forward by 300.
  EXPECT_EQ(1u, machine.SleepCount());
  EXPECT_EQ(250u, machine.SleptMs());
  uint64_t fileTime = 0;
  ASSERT_EQ(0u, machine.NowFileTime(&fileTime));
  // A file time counts 100 ns steps from 1601, so each millisecond is 10'000 steps and the large
  // constant is the distance from 1601 to 1970.
  EXPECT_EQ(116444736000000000ull + 1'000'300ull * 10'000, fileTime);
}

TEST(MachineClockTest, RealClockIsTheSystemClock) {
  Machine machine;
  const int64_t since1970 = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  // The two clocks are read one after the other, so they can't be compared for equality; a minute
  // of tolerance keeps a slow host from failing the test.
  EXPECT_NEAR(static_cast<double>(since1970), static_cast<double>(machine.NowMs()), 60'000.0);
  machine.SleepMs(1);
  EXPECT_EQ(1u, machine.SleepCount());
}

TEST(MachineServicesTest, EnvironmentHoldsWindirAndNamesFoldCase) {
  Machine machine;
  std::string value;
  ASSERT_TRUE(machine.Environment("windir", &value));
  EXPECT_EQ("C:\\WINDOWS", value);
  // The lookup that follows must give the new directory, so a value handed out earlier is not what
  // later calls return.
  machine.SetWindir("D:\\WinNT");
  ASSERT_TRUE(machine.Environment("WINDIR", &value));
  EXPECT_EQ("D:\\WinNT", value);
  EXPECT_FALSE(machine.Environment("PATH", &value));  // the host's environment stays out
}

TEST(MachineServicesTest, ErrorTextsAreTheSystemsWithALineBreak) {
  Machine machine;
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {2, "The system cannot find the file specified.\r\n"},
      {3, "The system cannot find the path specified.\r\n"},
      {5, "Access is denied.\r\n"},
      {6, "The handle is invalid.\r\n"},
      {19, "The media is write protected.\r\n"},
      {21, "The device is not ready.\r\n"},
      {32, "The process cannot access the file because it is being used by another process.\r\n"},
      {38, "Reached the end of the file.\r\n"},
      {50, "The request is not supported.\r\n"},
      {87, "The parameter is incorrect.\r\n"},
      {234, "More data is available.\r\n"},
  };
  // All cases share this one line, so the code is added to the failure text to tell which of them
  // broke.
  for (const auto& c : cases) EXPECT_EQ(c.text, machine.ErrorMessage(c.code)) << c.code;
  EXPECT_EQ("", machine.ErrorMessage(987654));
}

TEST(MachineServicesTest, ReadsFilesFromSimulatedVolumesAndTheBootLayoutStandIn) {
  Machine machine;
  SimVolume* c = AddSimVolume(machine, u"C:\\", true, 8192);
  // The volume takes paths relative to its mount, without the drive; the machine's reads below
  // take the full path.
  ASSERT_TRUE(c->SetFileContent(u"WINDOWS\\Prefetch\\Layout.ini", "on the volume"));
  std::vector<uint8_t> bytes;
  // Spelled in lower case throughout, while the file was made with capitals: the drive letter, the
  // folders and the file name must all match regardless of case.
  ASSERT_EQ(0u, machine.ReadWholeFile("c:\\windows\\prefetch\\layout.ini", &bytes));
  EXPECT_EQ("on the volume", std::string(bytes.begin(), bytes.end()));
  EXPECT_NE(0u, machine.ReadWholeFile("C:\\missing.ini", &bytes));
  // A drive that no volume is mounted on has its own error, whereas the missing file on C: above
  // only has to fail somehow.
  EXPECT_EQ(ZW_ERROR_PATH_NOT_FOUND, machine.ReadWholeFile("Q:\\x.ini", &bytes));

  ScratchDirectory scratch;
  // From here the host file answers for the boot layout's path, ahead of the file of that name
  // which the volume still holds.
  machine.SetBootLayoutHostFile(scratch.Write("Layout.ini", "from the host"));
  ASSERT_EQ(0u, machine.ReadWholeFile("C:\\WINDOWS\\Prefetch\\Layout.ini", &bytes));
  EXPECT_EQ("from the host", std::string(bytes.begin(), bytes.end()));
  // Once a host file is set, its absence is an error: the read must not fall back to the volume's
  // copy.
  machine.SetBootLayoutHostFile(scratch.Path("gone.ini"));
  EXPECT_EQ(ZW_ERROR_FILE_NOT_FOUND,
            machine.ReadWholeFile("C:\\WINDOWS\\Prefetch\\Layout.ini", &bytes));
}

}  // namespace
}  // namespace zorbinax
