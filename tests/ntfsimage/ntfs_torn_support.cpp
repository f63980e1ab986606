// What the torn-record tests share (ntfs_torn_support.h).
#include "ntfsimage/ntfs_torn_support.h"

#include <fstream>

#include "base/utf.h"

namespace zorbinax::test {

void MakeTornRecordImage(const std::string& image) {
  MakeSmallImage(image);
  NtfsImageWriter writer(image);
  writer.Directory(u"many");
  // Sixty names this long do not fit in the index root inside a 1 KiB record, so the directory
  // gets an index allocation, whose clusters a move can then take.
  for (int i = 0; i < 60; ++i)
    writer.File(u"many\\a long name for entry " + FromUtf8(std::to_string(i)) + u".txt",
                TestBytes(700, uint32_t(i)));
}

std::string ReadAt(const std::string& image, uint64_t offset, size_t length) {
  std::string bytes(length, '\0');
  std::ifstream(image, std::ios::binary)
      .seekg(std::streamoff(offset))
      .read(bytes.data(), std::streamsize(bytes.size()));
  return bytes;
}

bool RecordIsTorn(const std::string& image, uint64_t offset) {
  // The fixup check alters the buffer it is given, so it works on bytes read into memory and the
  // image stays as it was.
  std::string bytes = ReadAt(image, offset, 1024);
  return ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(bytes.data()), 1024) != 0;
}

uint64_t IntentRecordOffset(const std::string& image) {
  std::ifstream file(image, std::ios::binary);
  std::string cluster(4096, '\0');
  // A read that comes up short ends the search, so a partial last cluster is not looked at. Zero
  // means that no mark was found.
  for (uint64_t at = 0; file.read(cluster.data(), 4096); at += 4096)
    if (cluster.compare(0, 16, std::string("ZORBINAX INTENT\0", 16)) == 0) return at;
  return 0;
}

PlainFileMove::PlainFileMove() {
  MakeTornRecordImage(pristine);
  record = NtfsRecordOffset(pristine, "plain.bin");
}

}  // namespace zorbinax::test
