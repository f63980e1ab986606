// NTFS images built with mkntfs and libntfs-3g, and the outside-tool checks.
#include "ntfsimage/ntfs_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "base/utf.h"
#include "engine/platform/fatimage/fat_layout.h"

namespace zorbinax::test {
namespace {

// Reads UTF-16 code units as the library's little-endian ones, which holds on a little-endian
// host. The pointer lives only as long as the string, and callers pass the length separately.
const ntfschar* LibraryName(const std::u16string& name) {
  return reinterpret_cast<const ntfschar*>(name.data());
}

// Empty parts are dropped, so leading, trailing and doubled backslashes vanish and an empty path
// gives no parts, which Open takes as the root. For "docs\a.bin" (10 units) the first part ends at
// 4 and the next search starts at 5. That search finds no backslash, is clamped to 10, and start
// becomes 11, which ends the loop.
std::vector<std::u16string> SplitPath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find(u'\\', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A path without a backslash gives the empty string, which Open resolves to the root directory.
std::u16string ParentOf(const std::u16string& path) {
  size_t cut = path.rfind(u'\\');
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

std::u16string NameOf(const std::u16string& path) {
  return path.substr(path.rfind(u'\\') == std::u16string::npos ? 0 : path.rfind(u'\\') + 1);
}

// A failing command is recorded as a non-fatal failure, so the caller goes on with whatever output
// there was.
std::string Must(const std::string& command) {
  CommandResult result = RunCommand(command);
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

}  // namespace

// The && chain succeeds only when all five tools are found.
bool HaveNtfsTools() {
  return RunCommand(
             "command -v mkntfs && command -v ntfsls && command -v ntfscat && "
             "command -v ntfsresize && command -v ntfscmp")
             .status == 0;
}

// gtest takes only ASCII letters, digits and underscores in a parameter's name and wants each name
// unique, so descriptions must differ in more than punctuation. "$Bitmap overwritten" becomes
// "_Bitmap_overwritten".
std::string CaseName(const std::string& description) {
  std::string name = description;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

void MakeEmptyNtfs(const std::string& image, uint32_t sizeMiB, uint32_t clusterBytes,
                   uint32_t sectorBytes) {
  // The old image is removed first, so truncate makes a new file of zeros instead of resizing one
  // whose contents a quick format (-f) would leave in place. -F is needed because the target is a
  // plain file, not a block device. With 8 MiB and 4096-byte clusters the volume has 2048
  // clusters.
  Must("rm -f " + Quote(image) + " && truncate -s " + std::to_string(sizeMiB) + "M " +
       Quote(image) + " && mkntfs -q -F -f -c " + std::to_string(clusterBytes) + " -s " +
       std::to_string(sectorBytes) + " -L ZTEST " + Quote(image) + " 2>&1");
}

// The same count, seed and mode give the same bytes on each run, so a test can make the expected
// contents again without storing them.
std::string TestBytes(size_t count, uint32_t seed, bool compressible) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  static const char kWords[] = "the quick brown fox jumps over the lazy dog 0123456789\n";
  for (size_t i = 0; i < count; ++i) {
    // random() % 3 / 2 is 0 for remainders 0 and 1 and 1 for remainder 2, so the text is followed
    // in order with about a third of the positions reading one letter ahead. It stays compressible
    // without being strictly periodic. The - 1 keeps the terminating zero out.
    bytes[i] =
        compressible ? kWords[(i + random() % 3 / 2) % (sizeof kWords - 1)] : char(random() & 0xFF);
  }
  return bytes;
}

// A failed mount leaves volume_ null. That is reported once here, and Open then returns null so
// that the other methods do nothing.
NtfsImageWriter::NtfsImageWriter(const std::string& image) {
  ntfs_log_set_handler(ntfs_log_handler_null);
  volume_ = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
  EXPECT_NE(volume_, nullptr) << "libntfs-3g cannot mount " << image;
  // Lets the library create compressed files in directories marked for compression, as Directory
  // does on request.
  if (volume_) NVolSetCompression(volume_);
}

// Unmounting writes out what the library still holds, so the writer must be destroyed before
// anything else reads the image. That is why the tests keep it in a block of its own.
NtfsImageWriter::~NtfsImageWriter() {
  if (volume_) {
    EXPECT_EQ(ntfs_umount(volume_, FALSE), 0);
  }
}

// Walks down from the root holding one inode at a time: each parent is closed before its child is
// opened. The caller must close the inode it gets. A missing part is a test failure and gives
// null.
ntfs_inode* NtfsImageWriter::Open(const std::u16string& path) {
  if (!volume_) return nullptr;
  ntfs_inode* inode = ntfs_inode_open(volume_, FILE_root);
  for (const std::u16string& part : SplitPath(path)) {
    if (!inode) break;
    const u64 child = ntfs_inode_lookup_by_name(inode, LibraryName(part), int(part.size()));
    ntfs_inode_close(inode);
    // A lookup returns a file reference, with a sequence number in its top 16 bits, and -1 for a
    // missing name. MREF keeps just the record number.
    inode = child == u64(-1) ? nullptr : ntfs_inode_open(volume_, MREF(child));
  }
  EXPECT_NE(inode, nullptr) << "no " << ToUtf8(path);
  return inode;
}

// The parent directory must exist already, as nothing here creates it. The new inode is returned
// open, for the caller to close.
ntfs_inode* NtfsImageWriter::Create(const std::u16string& path, mode_t type) {
  ntfs_inode* parent = Open(ParentOf(path));
  if (!parent) return nullptr;
  const std::u16string name = NameOf(path);
  // The length is narrowed to 8 bits, which suffices because an NTFS name has at most 255 UTF-16
  // units.
  ntfs_inode* inode = ntfs_create(parent, 0, LibraryName(name), u8(name.size()), type);
  EXPECT_NE(inode, nullptr) << "cannot create " << ToUtf8(path);
  ntfs_inode_close(parent);
  return inode;
}

void NtfsImageWriter::FillFreeSpace(const std::u16string& path, int64_t left) {
  ntfs_inode* inode = Create(path, S_IFREG);
  if (!inode) return;
  const std::string cluster = TestBytes(volume_->cluster_size, 7);
  ASSERT_EQ(ntfs_volume_get_free_space(volume_), 0);  // the count the allocator then keeps
  // Goes one cluster at a time and looks at the count again, because growing the file can also
  // take clusters for metadata. An ASSERT in Append leaves only Append, so the loop has to ask
  // about fatal failures itself or it would never end.
  while (volume_->free_clusters > left && !::testing::Test::HasFatalFailure())
    Append(inode, cluster);
  EXPECT_EQ(volume_->free_clusters, left);
  ntfs_inode_close(inode);
}

// Writes at the current end of the unnamed data stream, so repeated calls extend it. The inode
// stays open and remains the caller's to close.
void NtfsImageWriter::Append(ntfs_inode* inode, const std::string& bytes) {
  ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(ntfs_attr_pwrite(data, data->data_size, s64(bytes.size()), bytes.data()),
            s64(bytes.size()));
  ntfs_attr_close(data);
}

void NtfsImageWriter::Directory(const std::u16string& path, bool compressed) {
  ntfs_inode* inode = Create(path, S_IFDIR);
  if (!inode) return;
  if (compressed) {
    // Files created in the directory afterwards take over this flag, so it has to be set before
    // they are made. Marking the inode dirty is what gets the change written at close.
    inode->flags = FILE_ATTR_FLAGS(inode->flags | FILE_ATTR_COMPRESSED);
    ntfs_inode_mark_dirty(inode);
  }
  ntfs_inode_close(inode);
}

void NtfsImageWriter::File(const std::u16string& path, const std::string& bytes) {
  ntfs_inode* inode = Create(path, S_IFREG);
  if (!inode) return;
  if (!bytes.empty()) Append(inode, bytes);
  ntfs_inode_close(inode);
}

// All files are created empty, then each gets one chunk per round. Clusters given to the other
// files come between one file's chunks, which is how the fragments arise. A path that exists
// already fails in Create.
void NtfsImageWriter::Interleaved(const std::vector<std::u16string>& paths, int chunks,
                                  size_t chunkBytes, bool compressible) {
  for (const std::u16string& path : paths) File(path, "");
  for (int chunk = 0; chunk < chunks; ++chunk) {
    for (size_t i = 0; i < paths.size(); ++i) {
      ntfs_inode* inode = Open(paths[i]);
      if (!inode) return;
      // Chunk 2 of the file at index 1 gets seed 2 * 131 + 1 = 263. Up to 131 paths no two chunks
      // share a seed, so chunks put in the wrong place show up as different contents.
      Append(inode, TestBytes(chunkBytes, uint32_t(chunk * 131 + i), compressible));
      ntfs_inode_close(inode);
    }
  }
}

void NtfsImageWriter::Sparse(const std::u16string& path, uint64_t size,
                             const std::vector<std::pair<uint64_t, std::string>>& pieces) {
  ntfs_inode* inode = Create(path, S_IFREG);
  if (!inode) return;
  ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
  EXPECT_NE(data, nullptr);
  if (data) {
    // Setting the full size first leaves the stream without data, and the pieces then fill in only
    // the parts they cover. What no piece covers reads as zeros.
    EXPECT_EQ(ntfs_attr_truncate(data, s64(size)), 0);
    for (const auto& [offset, bytes] : pieces)
      EXPECT_EQ(ntfs_attr_pwrite(data, s64(offset), s64(bytes.size()), bytes.data()),
                s64(bytes.size()));
    ntfs_attr_close(data);
  }
  ntfs_inode_close(inode);
}

// Unlike ntfs_delete, ntfs_link leaves both inodes open, so they are closed here whether it
// succeeds or not.
void NtfsImageWriter::Link(const std::u16string& existing, const std::u16string& newPath) {
  ntfs_inode* inode = Open(existing);
  ntfs_inode* parent = Open(ParentOf(newPath));
  const std::u16string name = NameOf(newPath);
  if (inode && parent) {
    EXPECT_EQ(ntfs_link(inode, parent, LibraryName(name), u8(name.size())), 0);
  }
  if (parent) ntfs_inode_close(parent);
  if (inode) ntfs_inode_close(inode);
}

void NtfsImageWriter::Stream(const std::u16string& path, const std::u16string& name,
                             const std::string& bytes) {
  ntfs_inode* inode = Open(path);
  if (!inode) return;
  ntfschar* streamName = const_cast<ntfschar*>(LibraryName(name));
  // The stream is added empty and then opened by name and written from offset 0. The file itself
  // must exist already.
  EXPECT_EQ(ntfs_attr_add(inode, AT_DATA, streamName, u8(name.size()), nullptr, 0), 0);
  ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, streamName, u32(name.size()));
  EXPECT_NE(data, nullptr);
  if (data) {
    EXPECT_EQ(ntfs_attr_pwrite(data, 0, s64(bytes.size()), bytes.data()), s64(bytes.size()));
    ntfs_attr_close(data);
  }
  ntfs_inode_close(inode);
}

void NtfsImageWriter::Delete(const std::u16string& path) {
  ntfs_inode* inode = Open(path);
  ntfs_inode* parent = Open(ParentOf(path));
  const std::u16string name = NameOf(path);
  if (inode && parent) {
    // ntfs_delete closes both inodes, also when it fails.
    EXPECT_EQ(ntfs_delete(volume_, nullptr, inode, parent, LibraryName(name), u8(name.size())), 0);
    // Going on would close both inodes a second time. The closes below are for the case where only
    // one of the two could be opened.
    return;
  }
  if (parent) ntfs_inode_close(parent);
  if (inode) ntfs_inode_close(inode);
}

// Bits are only added, never cleared. The argument is in host byte order and is converted to the
// order on disk.
void NtfsImageWriter::AddAttributes(const std::u16string& path, uint32_t attributes) {
  ntfs_inode* inode = Open(path);
  if (!inode) return;
  inode->flags = FILE_ATTR_FLAGS(inode->flags | cpu_to_le32(attributes));
  ntfs_inode_mark_dirty(inode);
  ntfs_inode_close(inode);
}

void NtfsImageWriter::MarkDirty() {
  if (volume_) {
    // Adds the dirty bit to the flags the volume has, so the others are kept.
    EXPECT_EQ(ntfs_volume_write_flags(volume_, volume_->flags | VOLUME_IS_DIRTY), 0);
  }
}

void MakeRichImage(const std::string& image, uint32_t clusterBytes, uint32_t sectorBytes) {
  // The order below matters: directories come before their files, the compressed flag before the
  // packed files, and the fillers go last.
  MakeEmptyNtfs(image, 48, clusterBytes, sectorBytes);
  NtfsImageWriter writer(image);
  writer.Directory(u"docs");
  writer.Directory(u"docs\\deep");
  writer.Directory(u"docs\\deep\\deeper");
  writer.Directory(u"packed", true);
  writer.Directory(u"big dir");
  writer.Interleaved({u"docs\\a.bin", u"docs\\b.bin", u"fragmented.bin", u"gap filler 1"}, 24,
                     4096);
  // Hundreds of fragments do not fit one MFT record: the runlist spreads over an attribute list.
  writer.Interleaved({u"docs\\deep\\many.bin", u"gap filler 2", u"gap filler 3", u"gap filler 4"},
                     320, 4096);
  // 96 KiB is one and a half compression units of 64 KiB (16 clusters of 4096 bytes), so with such
  // clusters every second append starts in the middle of a unit.
  writer.Interleaved({u"packed\\text.txt", u"packed\\more.txt"}, 6, 96 * 1024, true);
  writer.Sparse(u"sparse.bin", 3u << 20,
                {{0, TestBytes(10000, 7)}, {1u << 20, TestBytes(70000, 8)}});
  // Sizes run from 600 to 1643 bytes. With 1024-byte MFT records the first can stay inside their
  // records, while from entry 61 (1027 bytes) on they need clusters. 150 names are also too many
  // for an index held in the directory's own record.
  for (int i = 0; i < 150; ++i)
    writer.File(u"big dir\\entry " + FromUtf8(std::to_string(i)) + u".txt",
                TestBytes(size_t(600 + i * 7), uint32_t(1000 + i)));
  writer.Link(u"docs\\a.bin", u"link to a.bin");
  writer.Stream(u"docs\\b.bin", u"extra", TestBytes(20000, 9));
  writer.File(u"\u00dcn\u00efc\u00f8d\u00e9 \u2603 \u65e5\u672c.txt", TestBytes(9000, 10));
  writer.File(u"docs\\deep\\deeper\\tiny.txt", "resident data");
  // Deleting the fillers at the end leaves free gaps between the fragments. Done earlier, files
  // written later could be put into those gaps.
  writer.Delete(u"gap filler 1");
  for (const char16_t* filler : {u"gap filler 2", u"gap filler 3", u"gap filler 4"})
    writer.Delete(filler);
}

std::string NtfsListing(const std::string& image) {
  std::string listing = Must("LC_ALL=C.UTF-8 ntfsls -f -R -l " + Quote(image) + " 2>&1");
  std::istringstream lines(listing);
  std::vector<std::string> sorted;
  for (std::string line; std::getline(lines, line);) sorted.push_back(line);
  // Sorted so that two listings compare equal when the same lines come in another order. A line
  // then no longer shows which directory it stood under.
  std::sort(sorted.begin(), sorted.end());
  std::string joined;
  for (const std::string& line : sorted) joined += line + "\n";
  return joined;
}

// Keys are slash paths from the root for the listed files, and the strings of streams as given for
// named streams. Values are whole sha256sum output lines, meant for comparing one map with
// another.
std::map<std::string, std::string> NtfsHashes(const std::string& image,
                                              const std::vector<std::string>& streams) {
  // ntfsls -R prints each directory's contents under a "/path:" heading.
  std::string listing = Must("LC_ALL=C.UTF-8 ntfsls -f -R -F " + Quote(image) + " 2>&1");
  std::istringstream lines(listing);
  std::string directory, script;
  std::vector<std::string> paths;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line.back() == ':' && line[0] == '/') {  // "/dir/sub/:"
      // Cuts the final "/:" off: "/docs/deep/:" becomes "/docs/deep", and the root's "/:" becomes
      // empty, so a file in it gets "/name" with one slash.
      directory = line.substr(0, line.size() - 2);
      continue;
    }
    if (line.back() == '/') continue;  // a directory, "./" or "../"
    paths.push_back(directory + "/" + line);
  }
  std::map<std::string, std::string> hashes;
  for (const std::string& path : paths)
    hashes[path] =
        Must("LC_ALL=C.UTF-8 ntfscat -f " + Quote(image) + " " + Quote(path) + " | sha256sum");
  for (const std::string& stream : streams) {
    // Each entry must have the form "path:stream". "docs/b.bin:extra" reads the data attribute
    // (0x80) named "extra" of docs/b.bin.
    const size_t colon = stream.find(':');
    hashes[stream] =
        Must("LC_ALL=C.UTF-8 ntfscat -f -a 0x80 -n " + Quote(stream.substr(colon + 1)) + " " +
             Quote(image) + " " + Quote(stream.substr(0, colon)) + " | sha256sum");
  }
  return hashes;
}

// With -i ntfsresize only examines the volume and changes nothing. The status is returned rather
// than expected to be 0, so the caller decides what it means; output may be null.
int NtfsResizeCheck(const std::string& image, std::string* output) {
  CommandResult result = RunCommand("ntfsresize -i -f " + Quote(image) + " 2>&1");
  if (output) *output = result.output;
  return result.status;
}

// The output pointer must not be null here, unlike in NtfsResizeCheck.
bool NtfsSameData(const std::string& a, const std::string& b, std::string* output) {
  CommandResult result = RunCommand("ntfscmp -P " + Quote(a) + " " + Quote(b) + " 2>&1");
  *output = result.output;
  // ntfscmp names every metadata difference too (runlists, indexes, metafiles); user data is
  // the content of the data streams (attribute 0x80) of files from record 16 on.
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    unsigned inode = 0, type = 0;
    if (std::sscanf(line.c_str(), "Inode %u attribute 0x%x", &inode, &type) != 2) continue;
    // A content difference in attribute 0x80 of record 0 is passed over, since that is $MFT
    // itself; the same in a record from FILE_first_user on means user data differs.
    if (inode >= FILE_first_user && type == 0x80 && line.find("content") != std::string::npos)
      return false;
  }
  return result.status == 0;
}

namespace {

void Store64(uint8_t* p, uint64_t v) {
  Store32(p, uint32_t(v));
  Store32(p + 4, uint32_t(v >> 32));
}

// One 4 KiB restart page: its header, the restart area and one client record, each at the
// offset Windows uses, then the multi-sector fixups of its eight sectors.
std::vector<uint8_t> UncleanRestartPage(uint64_t journalBytes) {
  constexpr uint32_t kPageBytes = 4096;
  // The update sequence array holds kUsn and one saved word for each of the 8 sectors: 9 words or
  // 18 bytes, from 0x1E up to 0x30, exactly where the restart area begins.
  constexpr uint16_t kUsaOffset = 0x1E, kSectors = kPageBytes / 512, kUsn = 1;
  constexpr uint16_t kArea = 0x30, kClients = 0x40, kNoClient = 0xFFFF;
  constexpr uint64_t kLsn = 0x100000;
  std::vector<uint8_t> page(kPageBytes);
  uint8_t* p = page.data();
  std::memcpy(p, "RSTR", 4);
  Store16(p + 0x04, kUsaOffset);
  Store16(p + 0x06, kSectors + 1);
  Store32(p + 0x10, kPageBytes);  // system page size
  Store32(p + 0x14, kPageBytes);  // log page size
  Store16(p + 0x18, kArea);
  Store16(p + 0x1A, 1);  // version 1.1
  Store16(p + 0x1C, 1);
  uint8_t* area = p + kArea;
  Store64(area + 0x00, kLsn);  // current LSN
  Store16(area + 0x08, 1);     // one client,
  Store16(area + 0x0A, kNoClient);
  // This is the index of the first client in use. The flags word after it is not stored and stays
  // 0 from the page's zeroed buffer.
  Store16(area + 0x0C, 0);   // in use; the flags lack "volume is clean"
  Store32(area + 0x10, 45);  // sequence-number bits
  // Length of the restart area: 0x40 bytes up to the client array plus one client record of 0xA0,
  // so 0xE0.
  Store16(area + 0x14, kClients + 0xA0);
  Store16(area + 0x16, kClients);
  Store64(area + 0x18, journalBytes);
  Store16(area + 0x24, 0x30);  // log record header length
  Store16(area + 0x26, 0x40);  // log page data offset
  Store32(area + 0x28, 1);
  uint8_t* client = area + kClients;
  Store64(client + 0x00, kLsn);
  Store64(client + 0x08, kLsn);
  // No previous and no next client, as this one is alone in its list.
  Store16(client + 0x10, kNoClient);
  Store16(client + 0x12, kNoClient);
  // The name's length in bytes: four UTF-16 units, copied below without a terminator.
  Store32(client + 0x1C, 8);
  std::memcpy(client + 0x20, u"NTFS", 8);
  // The fixups come last, since they must save what the finished sectors hold. Each sector's final
  // two bytes move into the array and kUsn takes their place: sector 0 saves offset 510 to 0x20,
  // sector 7 saves 4094 to 0x2E. Stamping before saving would lose the original bytes.
  Store16(p + kUsaOffset, kUsn);
  for (uint16_t sector = 0; sector < kSectors; ++sector) {
    uint8_t* end = p + (sector + 1) * 512 - 2;
    std::memcpy(p + kUsaOffset + 2 * (sector + 1), end, 2);
    Store16(end, kUsn);
  }
  return page;
}

}  // namespace

// journalOffset is a byte offset in the image and journalBytes the journal's whole size, which the
// page records. The two restart pages at its start get the same contents, and the rest of the
// journal is left alone.
void WriteUncleanJournal(const std::string& image, uint64_t journalOffset, uint64_t journalBytes) {
  const std::vector<uint8_t> page = UncleanRestartPage(journalBytes);
  // Opened for reading as well as writing, since opening for output alone would empty the image.
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  for (uint64_t copy = 0; copy < 2; ++copy) {
    file.seekp(std::streamoff(journalOffset + copy * page.size()));
    file.write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
  }
  EXPECT_TRUE(file.good()) << "cannot write the journal of " << image;
}

std::unique_ptr<NtfsVolume> OpenNtfs(const std::string& image, NtfsOpen how, std::string* message) {
  FatImageOptions options;
  options.hostPath = image;
  options.dryRun = how.dryRun;
  options.readOnly = how.readOnly;
  std::string error;
  std::unique_ptr<VolumeBackend> volume = OpenNtfsImage(options, &error);
  if (message) *message = error;
  // The cast is unchecked and relies on OpenNtfsImage making an NtfsVolume. A failed open passes
  // through as null, with its reason in message.
  return std::unique_ptr<NtfsVolume>(static_cast<NtfsVolume*>(volume.release()));
}

// Takes the byte offset of a 1024-byte MFT record in the image and returns the byte offset, also
// in the image, of the runlist of its first non-resident attribute, whatever that attribute's
// type. If there is none, the test fails and the record's own offset comes back.
uint64_t MappingPairsOffset(const std::string& image, uint64_t record) {
  constexpr size_t kRecordBytes = 1024;
  std::string bytes(kRecordBytes, '\0');
  std::ifstream file(image, std::ios::binary);
  file.seekg(std::streamoff(record));
  file.read(bytes.data(), std::streamsize(kRecordBytes));
  auto load16 = [&](size_t at) {
    // The bytes go through uint8_t because a signed char of 0x80 or more would spread its sign
    // over the high byte.
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
  };
  auto load32 = [&](size_t at) { return uint32_t(load16(at)) | uint32_t(load16(at + 2)) << 16; };
  // Starts at the first attribute's offset, kept at 0x14, and steps by each attribute's length
  // until the end marker. The bound keeps the header reads inside the buffer, and a zero length
  // breaks off because it would never advance.
  for (size_t at = load16(0x14); at + 0x40 < kRecordBytes && load32(at) != 0xFFFFFFFF;) {
    if (bytes[at + 8] != 0) return record + at + load16(at + 0x20);
    if (load32(at + 4) == 0) break;
    at += load32(at + 4);
  }
  ADD_FAILURE() << "no non-resident attribute";
  return record;
}

// Separates directories with '/', unlike the writer's backslashes. Assumes 4096-byte clusters,
// 1024-byte records and a record within $MFT's first extent: with that extent at LCN 4, record 64
// lies at 4 * 4096 + 64 * 1024 = 81920.
uint64_t NtfsRecordOffset(const std::string& image, const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string directory =
      slash == std::string::npos ? "" : " -p " + Quote("/" + path.substr(0, slash));
  std::istringstream lines(RunCommand("ntfsls -f -i" + directory + " " + Quote(image)).output);
  uint64_t inode = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    uint64_t number = 0;
    std::string rest;
    fields >> number;
    std::getline(fields, rest);
    // Matches part of a line and the last match wins, so the name must not occur within a
    // sibling's. A line without a leading number leaves rest empty and cannot match.
    if (rest.find(name) != std::string::npos) inode = number;
  }
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  const std::vector<Extent> mft =
      volume ? ExtentsOf(*volume, u"$Mft", false) : std::vector<Extent>();
  EXPECT_FALSE(mft.empty());
  EXPECT_NE(inode, 0u);
  return (mft.empty() ? 0 : uint64_t(mft[0].lcn)) * 4096 + inode * 1024;
}

// The library closes both inodes, whatever the outcome.
void NtfsImageWriter::ShortName(const std::u16string& path, const std::string& dosName) {
  ntfs_inode* inode = Open(path);
  ntfs_inode* parent = Open(ParentOf(path));
  if (inode && parent) {
    EXPECT_EQ(ntfs_set_ntfs_dos_name(inode, parent, dosName.data(), dosName.size(), 0), 0)
        << dosName;
    return;
  }
  // Reached only when an open failed, so the library was not given either inode.
  if (parent) ntfs_inode_close(parent);
  if (inode) ntfs_inode_close(inode);
}

}  // namespace zorbinax::test

namespace zorbinax::test {

// Gives one entry for each MFT record holding a piece of the file's unnamed data runlist: the
// record's number, the piece's first VCN, the VCN after its last, and the bytes by which its
// runlist could grow there. Resident data gives an empty list.
std::vector<NtfsRunlistRecord> NtfsRunlistRecords(const std::string& image,
                                                  const std::string& path) {
  ntfs_log_set_handler(ntfs_log_handler_null);
  std::vector<NtfsRunlistRecord> records;
  ntfs_volume* volume = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  EXPECT_NE(volume, nullptr) << "libntfs-3g cannot mount " << image;
  if (!volume) return records;
  ntfs_inode* inode = ntfs_pathname_to_inode(volume, nullptr, path.c_str());
  EXPECT_NE(inode, nullptr) << "no " << path;
  ntfs_attr_search_ctx* search = inode ? ntfs_attr_get_search_ctx(inode, nullptr) : nullptr;
  // The search context remembers its place, so repeating the same lookup moves on to the next
  // piece, also into extension records.
  while (search &&
         ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, search) == 0) {
    const ATTR_RECORD* attribute = search->attr;
    if (!attribute->non_resident) break;
    // Each mapping pair is a header byte (its two sizes) and those bytes; a 0 header ends them.
    const auto* pairs =
        reinterpret_cast<const uint8_t*>(attribute) + le16_to_cpu(attribute->mapping_pairs_offset);
    // For the bytes 21 01 00 70 00 the header 0x21 means one length byte and two offset bytes, so
    // used becomes 1 + 1 + 2 = 4 and the zero ends the loop.
    uint32_t used = 0;
    while (pairs[used] != 0) used += 1u + (pairs[used] & 0x0Fu) + (pairs[used] >> 4);
    // What alignment leaves after the terminator, which the - 1 accounts for. An attribute of 0x48
    // bytes with pairs at 0x40 and 4 bytes used has 72 - 64 - 4 - 1 = 3 to spare.
    const uint32_t padding =
        le32_to_cpu(attribute->length) - le16_to_cpu(attribute->mapping_pairs_offset) - used - 1;
    const MFT_RECORD* mft = search->mrec;
    records.push_back(
        {search->ntfs_ino->mft_no, sle64_to_cpu(attribute->lowest_vcn),
         sle64_to_cpu(attribute->highest_vcn) + 1,
         padding + le32_to_cpu(mft->bytes_allocated) - le32_to_cpu(mft->bytes_in_use)});
  }
  // The context goes before its inode and the inode before the volume, as each refers to the next.
  if (search) ntfs_attr_put_search_ctx(search);
  if (inode) ntfs_inode_close(inode);
  EXPECT_EQ(ntfs_umount(volume, FALSE), 0);
  return records;
}

}  // namespace zorbinax::test

namespace zorbinax::test {

// Everything the engine sees of a volume, one line an item: the walk's entries with their facts
// and extents, then each probe path's attributes and extents.
std::string WhatTheEngineSees(NtfsVolume& volume, const std::vector<std::u16string>& probes) {
  std::ostringstream seen;
  for (const ItemInfo& item : ListItems(volume)) {
    seen << ToUtf8(item.path) << " " << item.find.FileAttributes << " " << item.find.FileSizeLow
         << " " << item.find.CreationTime << " " << item.find.LastAccessTime << " "
         << item.find.LastWriteTime << ":";
    for (const Extent& extent : ExtentsOf(volume, item.path, item.isDirectory))
      seen << " " << extent.nextVcn << "@" << extent.lcn;
    seen << "\n";
  }
  // Probes are asked for by name, so they can cover paths the walk does not list. The result of
  // Attributes is printed too, so a differing error shows up as well.
  for (const std::u16string& name : probes) {
    FileAttributeData data;
    seen << ToUtf8(name) << " " << volume.Attributes(name, &data) << " " << data.FileAttributes
         << " " << data.FileSizeLow << ":";
    for (const Extent& extent : ExtentsOf(volume, name, false))
      seen << " " << extent.nextVcn << "@" << extent.lcn;
    seen << "\n";
  }
  return seen.str();
}

// The one pass over $MFT against the library record by record, line by line; what it saw.
std::string ExpectTheMftPassChangesNothing(const std::string& image,
                                           const std::vector<std::u16string>& probes) {
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  EXPECT_TRUE(volume);
  if (!volume) return {};
  const std::string fast = WhatTheEngineSees(*volume, probes);
  // Opened anew so that nothing gathered by the first reading carries over, and the catalog is
  // turned off before the second one starts.
  volume = OpenNtfs(image, {.readOnly = true});
  volume->UseCatalog(false);
  const std::string slow = WhatTheEngineSees(*volume, probes);
  std::istringstream fastLines(fast), slowLines(slow);
  std::string a, b;
  while (std::getline(fastLines, a) && std::getline(slowLines, b)) {
    EXPECT_EQ(a, b);
    // Stops at the first differing line, so one early difference does not flood the output.
    if (a != b) break;
  }
  // The loop ends with the shorter text, so lines missing at the end of either show up only here.
  EXPECT_EQ(fast.size(), slow.size());
  return fast;
}

NtfsVolumeDataBuffer VolumeDataOf(NtfsVolume& volume) {
  NtfsVolumeDataBuffer data{};
  uint64_t handle = 0;
  EXPECT_EQ(volume.OpenVolume(&handle), 0u);
  uint32_t returned = 0;
  EXPECT_EQ(volume.Control(handle, ZW_FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data,
                           &returned),
            0u);
  // Reached even when the control call failed, as EXPECT does not return, so the handle is given
  // back either way.
  volume.Close(handle);
  return data;
}

}  // namespace zorbinax::test
