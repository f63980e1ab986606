// Reading a machine file (JSON) into a Machine. Every key is checked: an unknown key, a value of
// the wrong kind or out of range ends the load with one line naming the file, the place in it
// and the problem, so a typing mistake never silently gives another machine than meant.
#include "engine/platform/machine/machine_file.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "base/utf.h"
#include "engine/platform/machine/host_files.h"
#include "engine/platform/machine/machine_builders.h"
#include "engine/platform/machine/windows_paths.h"
#include "engine/platform/ntfsimage/ntfs_image_open.h"

namespace zorbinax {
namespace {

using nlohmann::json;

// Raised inside the reader only; LoadMachineFile turns it into the error line.
struct MachineFileProblem {
  std::string where;  // "drives[1].volume.fs"; empty for the file as a whole
  std::string problem;
};

// Being noreturn, it may end a function that returns a value, as in DriveTypeValue and
// IsSimVolume, and code after a failed check can rely on what was checked.
[[noreturn]] void Fail(const std::string& where, const std::string& problem) {
  throw MachineFileProblem{where, problem};
}

// At the top level `where` is empty and the key stands alone ("windir", not ".windir"); deeper
// down "drives[1].volume" and "fs" give "drives[1].volume.fs".
std::string Join(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

// Run this before looking up keys in a value: it also proves that the value is an object, which
// the later contains and [] calls rely on.
void CheckKeys(const json& object, const std::string& where,
               const std::vector<std::string_view>& allowed) {
  if (!object.is_object()) Fail(where, "expected a JSON object");
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      Fail(where, "unknown key '" + key + "'");
    }
  }
}

// The fallback is for an absent key only. A key that is present with null or a number fails.
std::string StringValue(const json& object, const char* key, const std::string& where,
                        const std::string& fallback) {
  // The lookup below must not run for an absent key: operator[] on a const json does not insert
  // one, and its behaviour is then undefined.
  if (!object.contains(key)) return fallback;
  const json& value = object[key];
  if (!value.is_string()) Fail(Join(where, key), "expected a string");
  return value.get<std::string>();
}

// Only the JSON literals pass; 0, 1 and "true" are refused.
bool BoolOf(const json& value, const std::string& where) {
  if (!value.is_boolean()) Fail(where, "expected true or false");
  return value.get<bool>();
}

bool BoolValue(const json& object, const char* key, const std::string& where, bool fallback) {
  if (!object.contains(key)) return fallback;
  return BoolOf(object[key], Join(where, key));
}

// Both limits are inclusive, and max must not be negative because it is also compared as unsigned.
// A number written with a fraction, even 5.0, is a float to the parser and is refused.
int64_t IntegerValue(const json& value, const std::string& where, int64_t min, int64_t max) {
  if (!value.is_number_integer()) Fail(where, "expected a whole number");
  // Values above the int64_t range have to be caught while still unsigned: 18446744073709551615
  // read as int64_t would be -1, which passes wherever min is -1.
  const bool tooBig = value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(max);
  if (tooBig || value.get<int64_t>() < min || value.get<int64_t>() > max) {
    Fail(where, "must be from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value.get<int64_t>();
}

// The parser stores whole numbers without a minus sign as unsigned, so this one test refuses
// negatives, fractions and strings, while the full 64-bit range stays usable.
uint64_t UnsignedValue(const json& value, const std::string& where) {
  if (!value.is_number_unsigned()) Fail(where, "expected a whole number of at least 0");
  return value.get<uint64_t>();
}

double ShareValue(const json& value, const std::string& where) {
  if (!value.is_number()) Fail(where, "expected a number");
  const double share = value.get<double>();
  // Written as a negated "inside" test so that a NaN, for which both comparisons are false, would
  // fail too. Whole 0 and 1 are accepted as shares.
  if (!(share >= 0.0 && share <= 1.0)) Fail(where, "must be from 0 to 1");
  return share;
}

// The generator's settings by their names; every share lies in [0, 1].
using SettingField = std::variant<int64_t GeneratorSettings::*, uint32_t GeneratorSettings::*,
                                  double GeneratorSettings::*, bool GeneratorSettings::*>;
// Ties a JSON key to the member it sets. The member's type selects the alternative of
// SettingField, and with it the check the value gets.
struct GeneratorKey {
  std::string_view name;
  SettingField field;
};
// ReadSimVolume uses this table twice, for the list of allowed keys and for reading the values, so
// a setting added here is both accepted and stored.
const GeneratorKey kGeneratorKeys[] = {
    {"files", &GeneratorSettings::files},
    {"fill", &GeneratorSettings::fill},
    {"fragmentedShare", &GeneratorSettings::fragmentedShare},
    {"maxFragments", &GeneratorSettings::maxFragments},
    {"directoryDepth", &GeneratorSettings::directoryDepth},
    {"filesPerDirectory", &GeneratorSettings::filesPerDirectory},
    {"spaceHogShare", &GeneratorSettings::spaceHogShare},
    {"oldAccessShare", &GeneratorSettings::oldAccessShare},
    {"bootLayoutFiles", &GeneratorSettings::bootLayoutFiles},
    {"pagingFile", &GeneratorSettings::pagingFile},
    {"pagingFileShare", &GeneratorSettings::pagingFileShare},
    {"gapShare", &GeneratorSettings::gapShare},
};

// std::visit picks the Reader overload for the member's type. A type added to SettingField without
// an overload here does not compile.
void ReadGeneratorSetting(const json& value, const std::string& where, SettingField field,
                          GeneratorSettings* settings) {
  struct Reader {
    const json& value;
    const std::string& where;
    GeneratorSettings* settings;
    void operator()(int64_t GeneratorSettings::*field) {
      // The lower limit is -1 because a negative "files" means that no count was given;
      // CheckFileCount tells the two cases apart by the sign.
      settings->*field = IntegerValue(value, where, -1, std::numeric_limits<uint32_t>::max());
    }
    void operator()(uint32_t GeneratorSettings::*field) {
      // The range check comes before the cast, so the cast cannot cut off any bits.
      settings->*field = static_cast<uint32_t>(
          IntegerValue(value, where, 0, std::numeric_limits<uint32_t>::max()));
    }
    void operator()(double GeneratorSettings::*field) {
      settings->*field = ShareValue(value, where);
    }
    void operator()(bool GeneratorSettings::*field) { settings->*field = BoolOf(value, where); }
  };
  std::visit(Reader{value, where, settings}, field);
}

// An absent "type" means fixed. Names are compared exactly, so "Fixed" is an unknown type.
uint32_t DriveTypeValue(const json& drive, const std::string& where) {
  static const std::pair<std::string_view, uint32_t> kTypes[] = {
      {"fixed", ZW_DRIVE_FIXED},   {"removable", ZW_DRIVE_REMOVABLE}, {"cdrom", ZW_DRIVE_CDROM},
      {"remote", ZW_DRIVE_REMOTE}, {"ramdisk", ZW_DRIVE_RAMDISK},     {"unknown", ZW_DRIVE_UNKNOWN},
  };
  const std::string type = StringValue(drive, "type", where, "fixed");
  for (const auto& [name, value] : kTypes) {
    if (name == type) return value;
  }
  Fail(Join(where, "type"), "unknown drive type '" + type +
                                "' (expected fixed, removable, cdrom, remote, ramdisk or unknown)");
}

// One entry of "drives", read but not yet added.
struct DriveEntry {
  // Holds the index from the file, such as "drives[2]", so that messages still name the right
  // entry after the entries have been sorted.
  std::string where;
  std::string mount;
  DriveOptions options;
  // Points into the parsed document, which must outlive the entry. Null means there is no "volume"
  // key, and so a drive without media; a "volume" of JSON null is not null here and is refused by
  // IsSimVolume.
  const json* volume = nullptr;
};

// Builds one machine from one parsed document. Boot-layout paths and notes pile up in the members
// while drives are added and are not cleared, so each load needs a reader of its own.
class MachineFileReader {
 public:
  MachineFileReader(const std::string& path, const MachineOptions& options)
      : path_(path), options_(options) {}

  const std::vector<std::string>& Notes() const { return notes_; }

  // Works in stages: check the top-level keys, read the drive entries, sort them, add them, then
  // settle the boot layout. A problem at any stage throws, and the half-built machine is freed on
  // the way out.
  std::unique_ptr<Machine> Read(const json& root) {
    CheckKeys(root, "", {"windir", "bootLayout", "drives"});
    auto machine = std::make_unique<Machine>();
    // This has to precede WriteBootLayout, which asks the machine for "windir" to find the folder
    // to write to.
    machine->SetWindir(WindirValue(root));
    if (!root.contains("drives")) Fail("", "missing key 'drives'");
    if (!root["drives"].is_array()) Fail("drives", "expected a JSON array");
    std::vector<DriveEntry> entries;
    for (size_t i = 0; i < root["drives"].size(); ++i) {
      // All entries are read before the first is added, so a mistake in the last drive's own keys
      // shows up before any volume is generated or opened. What is inside "volume" is checked
      // later, in AddDrive.
      entries.push_back(ReadDrive(root["drives"][i], "drives[" + std::to_string(i) + "]"));
    }
    // Drive letters first, then mounted folders outside in, so that file order does not matter.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      // The number of backslashes stands for the depth: "C:\" has 1, "C:\mnt\" 2 and
      // "C:\mnt\data\" 3, so a parent is in place before the folder mounted inside it. Equal
      // counts keep their order in the file.
      return std::count(a.mount.begin(), a.mount.end(), '\\') <
             std::count(b.mount.begin(), b.mount.end(), '\\');
    });
    for (DriveEntry& entry : entries) AddDrive(*machine, entry);
    const std::string bootLayout = StringValue(root, "bootLayout", "", "");
    // A host file named here takes precedence: the paths collected from the simulated drives are
    // then not written to any volume.
    if (!bootLayout.empty()) {
      const std::string hostPath = ResolveHostPath(path_, bootLayout);
      std::error_code ignored;
      // A directory of that name fails as well, as does a lookup error, since the error code keeps
      // the call from throwing.
      if (!std::filesystem::is_regular_file(HostPathOf(hostPath), ignored)) {
        Fail("bootLayout", "file '" + hostPath + "' does not exist");
      }
      machine->SetBootLayoutHostFile(hostPath);
    } else if (!bootLayoutPaths_.empty()) {
      // Possible only once all drives are added, as the one holding windir must exist. The result
      // is not checked: with windir on an image or on an undeclared drive, the machine loads
      // without the generated file.
      WriteBootLayout(*machine, bootLayoutPaths_);
    }
    return machine;
  }

 private:
  static std::string WindirValue(const json& root) {
    const std::string windir = StringValue(root, "windir", "", "C:\\WINDOWS");
    // The length is tested first so that the two index reads stay inside the string. Only the
    // start is checked, not whether the folder or its drive exists.
    const bool looksLikePath = windir.size() >= 3 && windir[1] == ':' && windir[2] == '\\';
    if (!looksLikePath) Fail("windir", "'" + windir + "' is not a folder such as C:\\WINDOWS");
    return windir;
  }

  // Reads and checks one entry without touching the machine. "volume" is only noted here and is
  // interpreted in AddDrive.
  static DriveEntry ReadDrive(const json& drive, const std::string& where) {
    CheckKeys(drive, where, {"mount", "type", "readOnly", "mounted", "uniqueName", "volume"});
    DriveEntry entry;
    entry.where = where;
    if (!drive.contains("mount")) Fail(where, "missing key 'mount'");
    entry.mount = StringValue(drive, "mount", where, "");
    entry.options.type = DriveTypeValue(drive, where);
    entry.options.readOnly = BoolValue(drive, "readOnly", where, false);
    entry.options.mounted = BoolValue(drive, "mounted", where, true);
    // "uniqueName" takes two kinds of value: a string is the name itself, false means the drive
    // has none, and true or an absent key leaves the name to be chosen when the drive is added.
    // Any other kind fails in BoolValue.
    if (drive.contains("uniqueName") && drive["uniqueName"].is_string()) {
      entry.options.uniqueName = FromUtf8(drive["uniqueName"].get<std::string>());
      // AddDrive would refuse a malformed name too, but with the same code as a malformed mount,
      // and the message would then blame the mount.
      if (!IsVolumeUniqueName(entry.options.uniqueName)) {
        Fail(Join(where, "uniqueName"), "'" + drive["uniqueName"].get<std::string>() +
                                            "' is not of the form \\\\?\\Volume{GUID}\\");
      }
    } else {
      entry.options.hasUniqueName = BoolValue(drive, "uniqueName", where, true);
    }
    if (drive.contains("volume")) entry.volume = &drive["volume"];
    return entry;
  }

  // Adds the drive by the kind of its volume (simulated, image or none) and turns the machine's
  // error code into a message about the entry. Problems inside the volume throw before the machine
  // is asked to add anything.
  void AddDrive(Machine& machine, const DriveEntry& entry) {
    const ZString mount = FromUtf8(entry.mount);
    const std::string volumeWhere = Join(entry.where, "volume");
    uint32_t error = 0;
    // IsSimVolume also validates "fs", so the image branch below is reached only with "fat" or
    // "ntfs".
    if (entry.volume != nullptr && IsSimVolume(*entry.volume, volumeWhere)) {
      error = AddSimDrive(machine, mount, ReadSimVolume(*entry.volume, volumeWhere), entry.options,
                          &bootLayoutPaths_);
    } else if (entry.volume != nullptr) {
      error = AddImageDrive(machine, mount,
                            OpenImage(*entry.volume, volumeWhere, entry.options.readOnly),
                            entry.options);
    } else {
      error = machine.AddDrive(mount, nullptr, entry.options);
    }
    if (error == 0) return;
    const std::string where = Join(entry.where, "mount");
    // The first two characters name the missing drive: "C:\mnt\" gives "C:".
    const std::string letter = entry.mount.substr(0, 2);
    if (error == ZW_ERROR_PATH_NOT_FOUND) {
      Fail(where, "mount point '" + entry.mount + "' needs drive " + letter + " declared");
    }
    if (error == ZW_ERROR_INVALID_PARAMETER) {
      Fail(entry.where, "mount '" + entry.mount + "' or its unique name is declared twice");
    }
    // What is left is ZW_ERROR_INVALID_NAME. It can be put down to the mount because ReadDrive has
    // already checked the form of a given unique name.
    Fail(entry.where,
         "'" + entry.mount + "' is not a drive such as C:\\ or a mount point such as C:\\mnt\\");
  }

  // Decides the kind before the full key check, because the set of allowed keys depends on it. It
  // therefore has to test for an object and for "fs" itself.
  static bool IsSimVolume(const json& volume, const std::string& where) {
    if (!volume.is_object()) Fail(where, "expected a JSON object");
    if (!volume.contains("fs")) Fail(where, "missing key 'fs'");
    const std::string fs = StringValue(volume, "fs", where, "");
    if (fs == "sim") return true;
    if (fs == "fat" || fs == "ntfs") return false;
    Fail(Join(where, "fs"), "unknown file system '" + fs + "' (expected sim, fat or ntfs)");
  }

  // Keys that are left out keep the defaults of SimDriveSetup; only "flavour" has its default
  // here.
  static SimDriveSetup ReadSimVolume(const json& volume, const std::string& where) {
    std::vector<std::string_view> allowed = {"fs", "flavour", "clusters", "clusterBytes", "seed"};
    for (const GeneratorKey& key : kGeneratorKeys) allowed.push_back(key.name);
    CheckKeys(volume, where, allowed);
    SimDriveSetup setup;
    const std::string flavour = StringValue(volume, "flavour", where, "ntfs");
    if (flavour != "ntfs" && flavour != "fat") {
      Fail(Join(where, "flavour"), "unknown flavour '" + flavour + "' (expected ntfs or fat)");
    }
    setup.config.ntfs = flavour == "ntfs";
    if (volume.contains("clusters")) {
      setup.config.clusters = static_cast<uint64_t>(
          IntegerValue(volume["clusters"], Join(where, "clusters"), 64, int64_t{1} << 32));
    }
    if (volume.contains("clusterBytes")) {
      const int64_t bytes =
          IntegerValue(volume["clusterBytes"], Join(where, "clusterBytes"), 512, 65536);
      // A power of two has a single bit set, so clearing the lowest one leaves 0: 4096 & 4095 is
      // 0, while 6144 & 6143 is 4096 and fails. Zero would pass this test, but the range check has
      // already excluded it.
      if ((bytes & (bytes - 1)) != 0) {
        Fail(Join(where, "clusterBytes"), "must be a power of two from 512 to 65536");
      }
      setup.config.clusterBytes = static_cast<uint32_t>(bytes);
    }
    // Read with UnsignedValue because a seed may use all 64 bits, more than IntegerValue can
    // return.
    if (volume.contains("seed")) setup.seed = UnsignedValue(volume["seed"], Join(where, "seed"));
    for (const GeneratorKey& key : kGeneratorKeys) {
      const std::string name(key.name);
      if (volume.contains(name)) {
        ReadGeneratorSetting(volume[name], Join(where, name), key.field, &setup.settings);
      }
    }
    // Comes last because the planned count depends on both the cluster count and the generator
    // settings.
    CheckFileCount(setup, where);
    return setup;
  }

  // Every file takes at least a cluster or a file record, and the generator plans them all in
  // memory at once: an impossible or enormous count would exhaust memory instead of failing.
  static void CheckFileCount(const SimDriveSetup& setup, const std::string& where) {
    const uint64_t clusters = setup.config.clusters;
    // Gives the count the settings lead to, including the default derived from the clusters when
    // "files" is negative.
    const uint64_t files = PlannedFileCount(setup.settings, clusters);
    // Only a count written in the file is held against the clusters, and this is tested before the
    // general limit, so a count breaking both rules is reported with the volume's own figure.
    if (setup.settings.files >= 0 && files > clusters) {
      Fail(Join(where, "files"),
           "must be at most the volume's " + std::to_string(clusters) + " clusters");
    }
    if (files <= kMaxGeneratedFiles) return;
    const std::string limit = std::to_string(kMaxGeneratedFiles);
    if (setup.settings.files >= 0) Fail(Join(where, "files"), "must be at most " + limit);
    // With no "files" in the entry the count came from the cluster count, so the message points at
    // "clusters" and names the key that would override it.
    Fail(Join(where, "clusters"), std::to_string(clusters) + " clusters give " +
                                      std::to_string(files) + " files by default, more than " +
                                      limit + "; set \"files\"");
  }

  // Returns an opened volume or throws; it never returns null. Relative image paths are resolved
  // with the machine file's path.
  std::unique_ptr<VolumeBackend> OpenImage(const json& volume, const std::string& where,
                                           bool readOnly) {
    CheckKeys(volume, where, {"fs", "image", "partition"});
    if (!volume.contains("image")) Fail(where, "missing key 'image'");
    const std::string image = ResolveHostPath(path_, StringValue(volume, "image", where, ""));
    int partition = 0;
    if (volume.contains("partition")) {
      partition =
          static_cast<int>(IntegerValue(volume["partition"], Join(where, "partition"), 0, 128));
    }
    // The boot sector says which file system the image holds; "fs" must agree with it.
    const bool holdsNtfs = HoldsNtfs(FatImageOptions{image, partition});
    const std::string fs = StringValue(volume, "fs", where, "");
    // The comparison is skipped for a missing image, so that OpenImageVolume below can report that
    // it does not exist instead of "fs" being blamed.
    if (std::filesystem::exists(HostPathOf(image)) && holdsNtfs != (fs == "ntfs"))
      Fail(Join(where, "fs"), "image '" + image + "' holds " + (holdsNtfs ? "NTFS" : "no NTFS") +
                                  ", not " + (fs == "ntfs" ? "NTFS" : "FAT"));
    std::string error;
    std::unique_ptr<VolumeBackend> backend =
        OpenImageVolume(image, partition, readOnly, options_.dryRun, &error);
    if (!backend) Fail(Join(where, "image"), error);
    // Text alongside a volume is no failure: it says why the image was opened read-only, and
    // LoadMachineFile hands it on with the finished machine.
    if (!error.empty()) notes_.push_back(error);
    return backend;
  }

  std::string path_;
  MachineOptions options_;
  // Filled by AddSimDrive in the order the drives are added, which is the sorted order and not
  // that of the file.
  std::vector<ZString> bootLayoutPaths_;
  std::vector<std::string> notes_;  // why images were opened read-only
};

// The one line for an error: no line breaks or other control characters (a terminal would act
// on them), whatever the parser or the file held.
std::string OneLine(std::string text) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
  // below 0x20 and be blanked. Each character is replaced singly, so a CRLF becomes two spaces.
  std::replace_if(
      text.begin(), text.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return text;
}

// Called after a read has failed, to find the likely reason by looking at the path again. A path
// that exists and is no directory gets the general wording.
std::string ReadProblem(const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(HostPathOf(path), ignored)) return "does not exist";
  if (std::filesystem::is_directory(HostPathOf(path), ignored)) return "is a directory";
  return "cannot be read";
}

}  // namespace

// Null means failure, with the reason in *error. On success *error may still hold text, the notes
// on images opened read-only, so callers must test the pointer and not the string.
std::unique_ptr<Platform> LoadMachineFile(const std::string& path, const MachineOptions& options,
                                          std::string* error) {
  const std::string prefix = "machine file '" + path + "': ";
  std::vector<uint8_t> bytes;
  if (!ReadHostFile(path, &bytes)) {
    *error = OneLine(prefix + ReadProblem(path));
    return nullptr;
  }
  json root;
  try {
    root = json::parse(bytes.begin(), bytes.end());
  } catch (const json::parse_error& e) {
    // The parser's own text, without its "[json.exception...]" tag, says where and why.
    const std::string what = e.what();
    // The tag ends with "] ", and the two characters are skipped with it. If the text has no such
    // tag, it is used whole.
    const size_t tag = what.find("] ");
    *error = OneLine(prefix + "not JSON (" +
                     (tag == std::string::npos ? what : what.substr(tag + 2)) + ")");
    return nullptr;
  }
  try {
    // The reader refers to nothing in the machine it returns, so it may end with this block; its
    // notes are fetched before that.
    MachineFileReader reader(path, options);
    std::unique_ptr<Machine> machine = reader.Read(root);
    *error = OneLine(JoinNotes(reader.Notes()));
    return machine;
  } catch (const MachineFileProblem& problem) {
    *error =
        OneLine(prefix + (problem.where.empty() ? "" : problem.where + ": ") + problem.problem);
  }
  // Reached only after a problem was caught; unwinding has by then destroyed the reader and the
  // unfinished machine.
  return nullptr;
}

}  // namespace zorbinax
