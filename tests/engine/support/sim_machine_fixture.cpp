// The simulated-machine fixture shared by the engine tests.
#include "engine/support/sim_machine_fixture.h"

#include <cstdlib>
#include <cstring>

#include "base/utf.h"
#include "engine/item_tree_free.h"
#include "engine/messages.h"

namespace zorbinax::testing {

// The recorder is one instance for the whole process, so it is cleared before use to drop what an
// earlier test recorded. The context keeps pointers to runState_ and redrawRequest_, so a test
// steers a routine by writing those members.
SimMachineTest::SimMachineTest() {
  recorder_.Reset();
  SetCurrentPlatform(&machine_);
  context_.RunStateRef = &runState_;
  context_.RedrawRequestRef = &redrawRequest_;
  context_.FreeSpacePercent = 1.0;
  context_.SpeedPercent = 100;
  context_.Messages = kBuiltInMessages;
  recorder_.Install(&context_);
}

SimMachineTest::~SimMachineTest() {
  FreeItemTree(context_.ItemTreeRoot);
  // The handle is null when OpenVolume never ran and invalid when a scripted open was refused;
  // neither may be closed. Closing goes straight to machine_, which outlives this destructor body.
  if (context_.VolumeDevice != nullptr && context_.VolumeDevice != ZORBINAX_INVALID_HANDLE) {
    machine_.CloseHandle(context_.VolumeDevice);
  }
  // TargetPath may point at the same block as VolumeRootSlash, so it must not be freed as well.
  // Without OpenVolume both pointers are null, which free ignores.
  free(context_.VolumeRoot);
  free(context_.VolumeRootSlash);
  SetCurrentPlatform(nullptr);
  recorder_.Reset();
}

SimVolume* SimMachineTest::AddSimDrive(const std::u16string& mount, const SimVolumeConfig& config,
                                       const DriveOptions& options) {
  auto volume = std::make_unique<SimVolume>(config);
  SimVolume* raw = volume.get();
  // The volume moves into the machine here, so the raw pointer has to be taken beforehand. EXPECT
  // is used because ASSERT cannot return from a function that gives a value.
  EXPECT_EQ(machine_.AddDrive(mount, std::move(volume), options), 0u);
  return raw;
}

SimVolume* SimMachineTest::AddSmallFat(const std::u16string& mount, uint64_t clusters) {
  SimVolumeConfig config;
  config.ntfs = false;
  config.clusters = clusters;
  config.clusterBytes = 4096;
  return AddSimDrive(mount, config);
}

void SimMachineTest::OpenVolume(const std::u16string& mount) {
  // The mount must end in a backslash: "C:\" gives the root "C:", and an empty mount would make
  // pop_back undefined.
  std::u16string root = mount;
  root.pop_back();
  context_.VolumeRoot = ZDuplicate(root.c_str());
  context_.VolumeRootSlash = ZDuplicate(mount.c_str());
  std::u16string unique = machine_.UniqueName(mount);
  unique.pop_back();
  // Strictly less leaves room for the terminator, which the copy below includes.
  ASSERT_LT(unique.size(), sizeof(context_.VolumeGuidName) / sizeof(ZChar));
  memcpy(context_.VolumeGuidName, unique.c_str(), (unique.size() + 1) * sizeof(ZChar));
  ASSERT_EQ(machine_.OpenFile(unique, ZW_GENERIC_READ, ZW_FILE_SHARE_READ | ZW_FILE_SHARE_WRITE,
                              ZW_OPEN_EXISTING, 0, &context_.VolumeDevice),
            0u);
  // The cast is unchecked, so the mount must hold a SimVolume.
  auto* volume = static_cast<SimVolume*>(machine_.Volume(mount));
  context_.VolumeClusters = volume->Clusters();
  context_.ClusterBytes = volume->ClusterBytes();
  NtfsVolumeDataBuffer data{};
  if (machine_.ControlDevice(context_.VolumeDevice, ZW_FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0,
                             &data, sizeof(data), nullptr) == 0) {
    // Bytes become whole clusters, the remainder dropped: 1000000 bytes at 4096 per cluster give
    // 244.
    const auto mftLength = static_cast<uint64_t>(data.MftValidDataLength) / data.BytesPerCluster;
    const auto mftStart = static_cast<uint64_t>(data.MftStartLcn);
    const auto mirrorStart = static_cast<uint64_t>(data.Mft2StartLcn);
    context_.HasNtfsData = 1;
    context_.MftExcludes[0] = {mftStart, mftStart + mftLength};
    context_.MftExcludes[1] = {static_cast<uint64_t>(data.MftZoneStart),
                               static_cast<uint64_t>(data.MftZoneEnd)};
    context_.MftExcludes[2] = {mirrorStart, mirrorStart + mftLength};
  }
  context_.TargetPath = context_.VolumeRootSlash;
}

std::vector<std::string> SimMachineTest::Messages(int level) const {
  const std::string prefix = "message " + std::to_string(level) + ": ";
  std::vector<std::string> texts;
  for (const std::string& line : recorder_.LinesStartingWith(prefix)) {
    texts.push_back(line.substr(prefix.size()));
  }
  return texts;
}

// Each nextVcn is the running end of its extent, not a length. With {100, 8}, {VirtualLcn, 16},
// {200, 20} the lengths are 8, 8 and 4, and AllocatedClusters becomes 12, because the virtual
// extent moves vcn on but takes no clusters.
FileItem* MakeItem(const std::u16string& path,
                   std::initializer_list<std::pair<uint64_t, uint64_t>> extents) {
  auto* item = static_cast<FileItem*>(calloc(1, sizeof(FileItem)));
  item->FullPath = ZDuplicate(path.c_str());
  Fragment** tail = &item->FragmentList;
  uint64_t vcn = 0;
  for (const auto& [lcn, nextVcn] : extents) {
    auto* fragment = static_cast<Fragment*>(calloc(1, sizeof(Fragment)));
    fragment->Lcn = lcn;
    fragment->NextVcn = nextVcn;
    *tail = fragment;
    tail = &fragment->NextFragment;
    if (lcn != VirtualLcn) item->AllocatedClusters += nextVcn - vcn;
    vcn = nextVcn;
  }
  return item;
}

}  // namespace zorbinax::testing
