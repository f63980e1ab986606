// Drive selection and the per-volume run through RunZorbinax on a whole simulated machine:
// the exact headlines and messages, mount points, exclude masks, Action routing and stops.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "base/utf.h"
#include "engine/support/sim_machine_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs the engine from its public entry point, so the base's context_ is not passed in; machine_,
// recorder_ and the two state variables are what a test shares with the run.
class VolumeRunTest : public SimMachineTest {
 protected:
  // The run gets the address of runState_, so a recorder hook can request a stop while the run is
  // still going on.
  void Run(const char16_t* path, int32_t action, ZChar** excludeMasks = nullptr) {
    RunZorbinax(path, action, 100, 1.0, excludeMasks, nullptr, &runState_, &redrawRequest_,
                RecordStatus, RecordMove, RecordAnalyze, RecordMessage, RecordPaint, RecordReset,
                nullptr);
  }

  // The headlines and the volume-level messages: every reset, levels 0 to 2, and the MFT
  // lines of level 3. Zone values and system error texts are cut off.
  Lines VolumeLines() const {
    Lines lines;
    for (std::string line : recorder_.Lines()) {
      // rfind with position 0 only looks at the start of the line, so this is a test for a prefix.
      const bool keep = line.rfind("reset", 0) == 0 || line.rfind("message 0", 0) == 0 ||
                        line.rfind("message 1", 0) == 0 || line.rfind("message 2", 0) == 0 ||
                        line.rfind("message 3: Mft", 0) == 0;
      if (!keep) continue;
      // "message 2: Zone[1] = 512" becomes "message 2: Zone[1] = *", so the expected lines need
      // not know where the engine puts its zones.
      line = std::regex_replace(line, std::regex("(Zone\\[\\d\\] = )\\d+"), "$1*");
      // Only the code stays: ": [5] some text" becomes ": [5]". The text belongs to the platform.
      line = std::regex_replace(line, std::regex("(: \\[\\d+\\]) .*"), "$1");
      lines.push_back(line);
    }
    return lines;
  }

  std::string Guid(const std::u16string& mount) const {
    std::u16string name = machine_.UniqueName(mount);
    // Messages name the volume without the trailing backslash that UniqueName gives.
    name.pop_back();
    return ToUtf8(name);
  }

  // The level-3 MFT lines the run must print for an NTFS drive.
  Lines MftLines(const std::u16string& mount) {
    // The numbers are read from the simulated volume itself, so the expected lines follow its
    // layout and are not fixed in the tests.
    ZHandle volume = nullptr;
    std::u16string name = machine_.UniqueName(mount);
    name.pop_back();
    EXPECT_EQ(machine_.OpenFile(name, ZW_GENERIC_READ, 3, ZW_OPEN_EXISTING, 0, &volume), 0u);
    NtfsVolumeDataBuffer d{};
    EXPECT_EQ(machine_.ControlDevice(volume, ZW_FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &d,
                                     sizeof(d), nullptr),
              0u);
    // The handle must go before a test compares OpenHandleCount with 0.
    machine_.CloseHandle(volume);
    const int64_t length = d.MftValidDataLength / d.BytesPerCluster;
    auto n = [](int64_t v) { return std::to_string(v); };
    const int64_t starts[3] = {d.MftStartLcn, d.MftZoneStart, d.Mft2StartLcn};
    // Ends are exclusive. The mirror's range is given the whole MFT length, not a length of its
    // own, and OpenVolume fills MftExcludes by the same rule.
    const int64_t ends[3] = {d.MftStartLcn + length, d.MftZoneEnd, d.Mft2StartLcn + length};
    Lines lines = {"message 3: MftStartLcn=" + n(d.MftStartLcn) +
                   ", MftZoneStart=" + n(d.MftZoneStart) + ", MftZoneEnd=" + n(d.MftZoneEnd) +
                   ", Mft2StartLcn=" + n(d.Mft2StartLcn) + ", MftValidDataLength=" + n(length)};
    for (int i = 0; i < 3; ++i) {
      lines.push_back("message 3: MftExcludes[" + n(i) + "].Start=" + n(starts[i]) +
                      ", MftExcludes[" + n(i) + "].End=" + n(ends[i]));
    }
    return lines;
  }

  // The lines of one volume that is processed with Action 0.
  Lines ProcessedVolume(const std::string& mount, const std::string& guid, const Lines& mft) {
    // The mount keeps its backslash in the headline but loses it in the opening message. A FAT
    // volume passes an empty mft, and its zone lines then follow the opening message with just the
    // bare reset between them.
    std::string root = mount;
    root.pop_back();
    Lines lines = {"reset: Starting defragmenter for '" + mount + "'",
                   "message 2: Opening volume '" + guid + "' at mountpoint '" + root + "'"};
    lines.insert(lines.end(), mft.begin(), mft.end());
    lines.insert(lines.end(), {"reset", "message 2: Zone[0] = *", "message 2: Zone[1] = *",
                               "message 2: Zone[2] = *"});
    return lines;
  }

  // The file system is left at the config's default, which has to be NTFS for MftLines to get an
  // answer.
  SimVolume* AddSmallNtfs(const std::u16string& mount) {
    SimVolumeConfig config;
    config.clusters = 65536;
    return AddSimDrive(mount, config);
  }
};

TEST_F(VolumeRunTest, EveryDriveIsSelectedOrSkippedWithItsMessage) {
  SimVolume* c = AddSmallNtfs(u"C:\\");
  ASSERT_NE(c->AllocateFile(u"Windows\\notepad.exe", 65536, 2), kNoSimItem);
  AddSmallFat(u"C:\\mnt\\", 256);
  AddSmallFat(u"D:\\", 256);
  // This drive has no volume behind it, so the run has to turn it away by its type alone.
  ASSERT_EQ(machine_.AddDrive(u"E:\\", nullptr, {.type = ZW_DRIVE_CDROM}), 0u);
  SimVolumeConfig fat;
  fat.ntfs = false;
  fat.clusters = 256;
  AddSimDrive(u"F:\\", fat, {.readOnly = true});
  AddSimDrive(u"G:\\", fat, {.mounted = false});
  AddSmallFat(u"G:\\mnt\\", 256);  // skipped with the volume that holds it
  AddSimDrive(u"H:\\", fat, {.hasUniqueName = false});
  AddSimDrive(u"I:\\", fat, {.type = ZW_DRIVE_REMOVABLE});
  AddSimDrive(u"J:\\", fat, {.type = ZW_DRIVE_REMOTE});
  AddSimDrive(u"K:\\", fat, {.type = ZW_DRIVE_RAMDISK});
  AddSimDrive(u"L:\\", fat, {.type = ZW_DRIVE_UNKNOWN});

  Run(nullptr, 0);

  Lines expected = {"reset: Analyzing disk 'C:\\'"};
  auto append = [&](const Lines& more) {
    expected.insert(expected.end(), more.begin(), more.end());
  };
  append(ProcessedVolume("C:\\", Guid(u"C:\\"), MftLines(u"C:\\")));
  append({"reset: Analyzing disk 'C:\\mnt\\'"});
  append(ProcessedVolume("C:\\mnt\\", Guid(u"C:\\mnt\\"), {}));
  append({"reset: Analyzing disk 'D:\\'"});
  append(ProcessedVolume("D:\\", Guid(u"D:\\"), {}));
  append({"reset: Analyzing disk 'E:\\'",
          "reset: Ignoring disk 'E:\\' because it is a removable disk.",
          "reset: Analyzing disk 'F:\\'", "reset: Ignoring disk 'F:\\' because it is read-only.",
          "reset: Analyzing disk 'G:\\'",
          "message 0: Volume '" + Guid(u"G:\\") + "' at mountpoint 'G:\\' is not mounted.",
          "reset: Analyzing disk 'H:\\'",
          "message 0: Cannot find volume name for mountpoint 'H:\\': [87]"});
  // Removable, remote, RAM disk and unknown drives all get the same "removable disk" message.
  for (const char* drive : {"I", "J", "K", "L"}) {
    append(
        {std::string("reset: Analyzing disk '") + drive + ":\\'",
         std::string("reset: Ignoring disk '") + drive + ":\\' because it is a removable disk."});
  }
  append({"reset: Finished."});
  EXPECT_EQ(VolumeLines(), expected);
  EXPECT_EQ(recorder_.LinesStartingWith("status"),
            (Lines{"status 1 -1", "status 7 -1", "status 1 -1", "status 7 -1", "status 1 -1",
                   "status 7 -1"}));
  EXPECT_EQ(machine_.OpenHandleCount(), 0u);
  // The run leaves 2 in the caller's run state when it has ended, whether it went through or was
  // stopped.
  EXPECT_EQ(runState_, 2);
}

TEST_F(VolumeRunTest, SubdirectoryPathAnalysesOnlyThatDirectoryOnItsVolume) {
  SimVolume* c = AddSmallNtfs(u"C:\\");
  // One file lies below the given path and one outside it, so an analysis of the whole volume
  // would show up as a line for other.txt.
  ASSERT_NE(c->AllocateFile(u"Windows\\System32\\a.dll", 8192), kNoSimItem);
  ASSERT_NE(c->AllocateFile(u"other.txt", 8192), kNoSimItem);

  Run(u"C:\\Windows\\System32", 0);

  const Lines lines = VolumeLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "reset: Starting defragmenter for 'C:\\Windows\\System32'");
  EXPECT_EQ(lines[1], "message 2: Opening volume '" + Guid(u"C:\\") + "' at mountpoint 'C:'");
  // A run for a given path does not walk the drives, so it has neither their headlines nor the
  // closing one.
  EXPECT_EQ(recorder_.LinesStartingWith("reset: Analyzing disk").size(), 0u);
  EXPECT_EQ(recorder_.LinesStartingWith("reset: Finished.").size(), 0u);
  EXPECT_EQ(Messages(3)[4], "Analyzing: C:\\Windows\\System32");  // after the four MFT lines
  // Analysing the whole NTFS volume would also list its system files, whose names begin with a
  // dollar sign.
  EXPECT_EQ(recorder_.LinesStartingWith("analyze C:\\$").size(), 0u);
  EXPECT_EQ(recorder_.LinesStartingWith("analyze C:\\other.txt").size(), 0u);
  EXPECT_EQ(recorder_.LinesStartingWith("analyze C:\\Windows\\System32\\a.dll").size(), 1u);
}

TEST_F(VolumeRunTest, ExcludeMaskOnTheRootSkipsTheDriveAndItsMountPoints) {
  AddSmallFat(u"C:\\", 256);
  AddSmallFat(u"C:\\mnt\\", 256);
  // The star also matches nothing, so the mask covers the bare root "C:\" as well as everything
  // below it. The list of masks ends with a null pointer.
  ZChar mask[] = u"C:\\*";
  ZChar* masks[] = {mask, nullptr};

  Run(nullptr, 0, masks);

  const Lines expected = {
      "reset: Analyzing disk 'C:\\'", "message 4: Ignoring because of exclude mask 'C:\\*': C:\\",
      "reset: Analyzing disk 'C:\\mnt\\'",
      "message 4: Ignoring because of exclude mask 'C:\\*': C:\\mnt\\", "reset: Finished."};
  // All recorded lines are compared, not just VolumeLines, so an opening message or a status for
  // an excluded drive would fail the test.
  EXPECT_EQ(recorder_.Lines(), expected);
}

TEST_F(VolumeRunTest, UnreadableVolumeSizeSkipsTheVolume) {
  SimVolume* d = AddSmallFat(u"D:\\", 256);
  // The open still succeeds and only reading the bitmap fails, so the opening message is printed
  // before the volume is given up. No analysis starts, hence no status lines.
  d->InjectFault({.kind = SimFaultKind::FailWithError, .point = SimFaultPoint::BitmapRead});

  Run(u"D:\\", 0);

  EXPECT_EQ(
      VolumeLines(),
      (Lines{"reset: Starting defragmenter for 'D:\\'",
             "message 2: Opening volume '" + Guid(u"D:\\") + "' at mountpoint 'D:'",
             "message 0: Cannot defragment volume '" + Guid(u"D:\\") + "' at mountpoint 'D:'"}));
  EXPECT_EQ(recorder_.LinesStartingWith("status").size(), 0u);
  EXPECT_EQ(machine_.OpenHandleCount(), 0u);
}

TEST_F(VolumeRunTest, VolumeThatCannotBeOpenedIsReportedAtLevelOneAndSkipped) {
  AddSmallFat(u"D:\\", 256);
  std::u16string device = machine_.UniqueName(u"D:\\");
  device.pop_back();
  // Only the path of this volume is refused; for others the hook returns nothing and the machine
  // answers. The hook holds device by reference, so device has to outlive both runs.
  machine_.SetOpenHook([&](ZStringView path) {
    return path == device ? std::optional<uint32_t>(ZW_ERROR_ACCESS_DENIED) : std::nullopt;
  });
  const std::string guid = Guid(u"D:\\");
  struct Case {
    const char16_t* path;
    Lines expected;
  };
  const Case cases[] = {
      // The drive walk tests the open before the volume run: the mount point is named as given.
      {nullptr,
       {"reset: Analyzing disk 'D:\\'",
        "message 1: Error while opening volume '" + guid + "' at mountpoint 'D:\\': [5]",
        "reset: Finished."}},
      // A path run opens the volume itself: VolumeRoot is named, without its backslash.
      {u"D:\\",
       {"reset: Starting defragmenter for 'D:\\'",
        "message 2: Opening volume '" + guid + "' at mountpoint 'D:'",
        "message 1: Error while opening volume '" + guid + "' at mountpoint 'D:': [5]"}},
  };
  for (const Case& c : cases) {
    // Without this the second case would also see the lines of the first.
    recorder_.Reset();
    Run(c.path, 0);
    EXPECT_EQ(VolumeLines(), c.expected);
    EXPECT_EQ(recorder_.LinesStartingWith("status").size(), 0u);
    EXPECT_EQ(machine_.OpenHandleCount(), 0u);
  }
}

TEST_F(VolumeRunTest, FatVolumeHasNoMftDataAndClusterBytesFromTheTotalSize) {
  AddSmallFat(u"D:\\", 256);
  // The callback is a plain function pointer, so the lambda cannot capture recorder_ and reaches
  // the same recorder through Instance().
  OnStatusCallback capture = [](DefragContext* context) {
    RecordStatus(context);
    CallbackRecorder::Instance().Add(
        "facts " + std::to_string(context->ClusterBytes) + " " +
        std::to_string(context->VolumeClusters) + " " + std::to_string(context->HasNtfsData) + " " +
        std::to_string(context->MftExcludes[0].End + context->MftExcludes[1].End +
                       context->MftExcludes[2].End));
  };
  // The callbacks not needed here are null, so the run must also cope with missing ones.
  RunZorbinax(u"D:\\", 0, 100, 1.0, nullptr, nullptr, &runState_, &redrawRequest_, capture, nullptr,
              nullptr, RecordMessage, nullptr, RecordReset, nullptr);
  const Lines facts = recorder_.LinesStartingWith("facts");
  ASSERT_FALSE(facts.empty());
  // The first status already finds the volume's facts in place: 4096 bytes per cluster, 256
  // clusters, no NTFS data, and MFT ranges whose ends add up to 0.
  EXPECT_EQ(facts.front(), "facts 4096 256 0 0");
  EXPECT_EQ(recorder_.LinesStartingWith("message 3: Mft").size(), 0u);
}

TEST_F(VolumeRunTest, MftLengthIsTheValidDataLengthInWholeClusters) {
  struct Case {
    uint32_t bytesPerCluster;
    std::string expectedLength;
  };
  // A cluster size of 0 would divide by zero: such data gives no MFT length.
  const Case cases[] = {{4096, "244"}, {0, "0"}};
  // The volume is FAT; the hook below makes it answer like NTFS, which lets the test choose the
  // MFT numbers freely.
  AddSmallFat(u"D:\\", 256);
  for (const Case& c : cases) {
    recorder_.Reset();
    machine_.SetControlHook([&](uint32_t code, const void*, void* output, uint32_t) {
      // An empty result hands other control codes on to the machine. It is spelled out as an
      // optional so that both returns of the lambda have the same type.
      if (code != ZW_FSCTL_GET_NTFS_VOLUME_DATA) return std::optional<uint32_t>();
      NtfsVolumeDataBuffer data{};
      data.BytesPerCluster = c.bytesPerCluster;
      data.MftValidDataLength = 1000000;
      data.MftStartLcn = 100;
      data.MftZoneStart = 100;
      data.MftZoneEnd = 150;
      data.Mft2StartLcn = 200;
      memcpy(output, &data, sizeof(data));
      return std::optional<uint32_t>(ZW_ERROR_SUCCESS);
    });
    Run(u"D:\\", 0);
    const Lines mft = recorder_.LinesStartingWith("message 3: Mft");
    ASSERT_EQ(mft.size(), 4u);
    EXPECT_EQ(mft[0],
              "message 3: MftStartLcn=100, MftZoneStart=100, MftZoneEnd=150, "
              "Mft2StartLcn=200, MftValidDataLength=" +
                  c.expectedLength);
    // 1000000 / 4096 is 244 whole clusters, so the range ends at 344. With length 0 it ends at
    // 100, where it starts, and excludes nothing.
    EXPECT_EQ(mft[1], "message 3: MftExcludes[0].Start=100, MftExcludes[0].End=" +
                          std::to_string(100 + std::stoi(c.expectedLength)));
  }
}

TEST_F(VolumeRunTest, ActionsOutsideTheTableOnlyAnalyse) {
  AddSmallFat(u"D:\\", 256);
  // 0 asks for analysis, while 11 and -1 lie just outside the known actions. All three must give
  // the same two statuses, with no phase in between.
  for (int32_t action : {0, 11, -1}) {
    recorder_.Reset();
    Run(u"D:\\", action);
    EXPECT_EQ(recorder_.LinesStartingWith("status"), (Lines{"status 1 -1", "status 7 -1"}))
        << "Action " << action;
  }
}

TEST_F(VolumeRunTest, ActionsRouteToTheirPhases) {
  struct Case {
    int32_t action;
    std::string firstPhase;
  };
  const Case cases[] = {{1, "status 2 -1"}, {2, "status 2 -1"}, {3, "status 2 -1"},
                        {4, "status 3 -1"}, {5, "status 6 -1"}, {6, "status 4 0"},
                        {10, "status 4 0"}};
  char16_t letter = u'D';
  for (const Case& c : cases) {
    recorder_.Reset();
    // Each action gets a fresh drive, D to J, because an earlier action may have moved the files.
    const std::u16string drive = std::u16string(1, letter++) + u":\\";
    SimVolume* d = AddSmallFat(drive, 1024);
    ASSERT_NE(d->AllocateFile(u"a.dat", 8 * 4096, 3), kNoSimItem);
    ASSERT_NE(d->AllocateFile(u"b.dat", 4 * 4096, 2), kNoSimItem);
    Run(drive.c_str(), c.action);
    const Lines statuses = recorder_.LinesStartingWith("status");
    // Guards the index below: status 1, at least one phase, then status 7.
    ASSERT_GE(statuses.size(), 3u) << "Action " << c.action;
    EXPECT_EQ(statuses[1], c.firstPhase) << "Action " << c.action;
    EXPECT_EQ(statuses.back(), "status 7 -1");
    const bool fastOptimize =
        std::find(statuses.begin(), statuses.end(), "status 5 0") != statuses.end();
    // Status "5 0" has to appear for actions 2 and 3 and be absent for the others in the table.
    // Actions 7 to 9 are not in it.
    EXPECT_EQ(fastOptimize, c.action == 2 || c.action == 3) << "Action " << c.action;
  }
}

TEST_F(VolumeRunTest, StopDuringAnalysisStillReportsTheFinalStatusAndSkipsTheRest) {
  SimVolume* c = AddSmallFat(u"C:\\", 256);
  ASSERT_NE(c->AllocateFile(u"a.dat", 4096), kNoSimItem);
  ASSERT_NE(c->AllocateFile(u"b.dat", 4096), kNoSimItem);
  AddSmallFat(u"D:\\", 256);
  // The first analysed item on C: sets the run state to 1, the request to stop, so the stop falls
  // in the middle of the analysis.
  recorder_.SetHook([&](const std::string& line) {
    if (line.rfind("analyze C:", 0) == 0) runState_ = 1;
  });

  Run(nullptr, 1);

  // Action 1 would go on to status 2, as ActionsRouteToTheirPhases shows. After the stop only the
  // final status follows, and D: does not even get its headline.
  EXPECT_EQ(recorder_.LinesStartingWith("status"), (Lines{"status 1 -1", "status 7 -1"}));
  EXPECT_EQ(recorder_.LinesStartingWith("reset: Analyzing disk 'D:").size(), 0u);
  EXPECT_EQ(recorder_.Lines().back(), "reset: Finished.");
  EXPECT_EQ(machine_.OpenHandleCount(), 0u);
  EXPECT_EQ(runState_, 2);
}

}  // namespace
}  // namespace zorbinax::testing
