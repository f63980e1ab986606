// The process-wide boot-layout list: the folded lines of <windir>\Prefetch\Layout.ini, read
// once per run, and the question whether a path is on it.
//
// Folding, the same for file lines and for paths: control characters (U+0000-U+001F, U+007F
// and U+0080-U+009F) are removed, and letters are lowered by a small mapping of our own that
// covers A-Z, Latin-1, Latin Extended-A, Greek and Cyrillic capitals, the scripts in which
// Windows paths most often differ only in case. Every other character stays as it is.
#include <set>
#include <string>
#include <vector>

#include "engine/boot_layout.h"
#include "engine/platform/platform.h"

namespace zorbinax {
namespace {

// Never destroyed: a screen saver may end its process while the engine thread still looks
// paths up, and a destructor running at exit would pull the list away under it.
std::set<ZString>& BootLayoutList() {
  static auto* list = new std::set<ZString>;
  return *list;
}

bool IsControl(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Latin Extended-A pairs capital and small letter as even/odd code points in two stretches,
// and as odd/even in two others; U+0130 and U+0178 have no partner in the block.
char16_t LowerLatinExtendedA(char16_t c) {
  if (c == 0x178) return 0xFF;
  if (c == 0x130) return c;
  const bool evenCapitals = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  if (evenCapitals) return (c % 2 == 0) ? static_cast<char16_t>(c + 1) : c;
  const bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (oddCapitals) return (c % 2 == 1) ? static_cast<char16_t>(c + 1) : c;
  return c;
}

char16_t LowerCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : static_cast<char16_t>(c + 0x20);
  if (c >= 0x100 && c <= 0x17F) return LowerLatinExtendedA(c);
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
  return c;
}

void FoldLayoutLineInto(ZStringView line, ZString* folded) {
  folded->clear();
  folded->reserve(line.size());
  for (char16_t c : line) {
    if (!IsControl(c)) *folded += LowerCase(c);
  }
}

ZString FoldLayoutLine(ZStringView line) {
  ZString folded;
  FoldLayoutLineInto(line, &folded);
  return folded;
}

std::string LayoutFileName() {
  // The variable is read into 260 bytes; a longer value does not fit and counts as unset.
  constexpr size_t kEnvironmentBytes = 260;
  std::string windir;
  if (!CurrentPlatform().Environment("windir", &windir) || windir.size() >= kEnvironmentBytes) {
    windir.clear();
  }
  return windir + "\\Prefetch\\Layout.ini";
}

// The bytes as UTF-16 little-endian; a last odd byte is ignored.
ZString DecodeUtf16Le(const std::vector<uint8_t>& bytes) {
  ZString text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  return text;
}

}  // namespace

bool ReadBootLayout() {
  std::set<ZString>& list = BootLayoutList();
  list.clear();
  std::vector<uint8_t> bytes;
  if (CurrentPlatform().ReadWholeFile(LayoutFileName(), &bytes) != 0) return false;
  const ZString text = DecodeUtf16Le(bytes);
  if (text.empty()) return true;
  const ZStringView view(text);
  size_t start = 0;
  while (true) {
    const size_t end = view.find(u'\n', start);
    if (end == ZStringView::npos) {
      list.insert(FoldLayoutLine(view.substr(start)));
      return true;
    }
    list.insert(FoldLayoutLine(view.substr(start, end - start)));
    start = end + 1;
  }
}

bool IsInBootLayout(const ZChar* path) {
  if (path == nullptr) return false;
  const std::set<ZString>& list = BootLayoutList();
  if (list.empty()) return false;
  // Asked for every analysed file: one buffer per thread spares a heap block per question.
  thread_local ZString folded;
  FoldLayoutLineInto(path, &folded);
  return list.find(folded) != list.end();
}

}  // namespace zorbinax
