// Under Wine: the drives, drive types and volume names that the run's default platform answers,
// next to what the system answers directly, and the result of a volume-bitmap request. Prints
// "same" when the platform agrees with the system (and is therefore the native one, not a
// made-up machine), else "different".
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/utf.h"
#include "engine/platform/platform.h"

namespace {

using zorbinax::ZString;

std::string Narrow(const ZString& text) {
  return zorbinax::ToUtf8(text);
}

std::string SystemView() {
  std::string view;
  wchar_t roots[1024];
  const DWORD length = GetLogicalDriveStringsW(1024, roots);
  for (const wchar_t* root = roots; root < roots + length && *root; root += wcslen(root) + 1) {
    const ZString zroot(reinterpret_cast<const char16_t*>(root));
    wchar_t name[MAX_PATH] = L"";
    GetVolumeNameForVolumeMountPointW(root, name, MAX_PATH);
    view += Narrow(zroot) + " type " + std::to_string(GetDriveTypeW(root)) + " " +
            Narrow(ZString(reinterpret_cast<const char16_t*>(name))) + " type " +
            std::to_string(GetDriveTypeW(name)) + "\n";
  }
  return view;
}

std::string PlatformView(zorbinax::Platform& platform) {
  std::string view;
  std::vector<ZString> roots;
  platform.ListLogicalDrives(&roots);
  for (const ZString& root : roots) {
    ZString name;
    platform.VolumeNameForMountPoint(root, &name);
    view += Narrow(root) + " type " + std::to_string(platform.DriveType(root)) + " " +
            Narrow(name) + " type " + std::to_string(platform.DriveType(name)) + "\n";
  }
  return view;
}

// The answer of FSCTL_GET_VOLUME_BITMAP on C:'s volume, as the engine would ask it.
uint32_t BitmapAnswer(zorbinax::Platform& platform) {
  ZString name;
  if (platform.VolumeNameForMountPoint(u"C:\\", &name) != 0) return ~0u;
  name.pop_back();
  ZHandle volume = nullptr;
  const uint32_t opened = platform.OpenFile(
      name, zorbinax::ZW_GENERIC_READ, zorbinax::ZW_FILE_SHARE_READ | zorbinax::ZW_FILE_SHARE_WRITE,
      zorbinax::ZW_OPEN_EXISTING, 0, &volume);
  if (opened != 0) return opened;
  zorbinax::StartingLcnInputBuffer start{0};
  uint8_t answer[24];
  const uint32_t status =
      platform.ControlDevice(volume, zorbinax::ZW_FSCTL_GET_VOLUME_BITMAP, &start, sizeof(start),
                             answer, sizeof(answer), nullptr);
  platform.CloseHandle(volume);
  return status;
}

}  // namespace

int main() {
  std::unique_ptr<zorbinax::Platform> platform = zorbinax::MakeRunPlatform();
  const std::string system = SystemView();
  const std::string ours = PlatformView(*platform);
  std::printf("system:\n%splatform:\n%s", system.c_str(), ours.c_str());
  const uint32_t bitmap = BitmapAnswer(*platform);
  std::printf("volume bitmap of C: answers %u: %s", bitmap, platform->ErrorMessage(bitmap).c_str());
  std::printf("%s\n", !system.empty() && system == ours ? "same" : "different");
  return 0;
}
