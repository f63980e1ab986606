// Finding a child by name through the per-folder index gives what a linear search in child order
// gives: case-insensitive long and short names, dot entries never, the first of a name twice,
// and children added or a folder at a reused address seen at once.
#include "engine/platform/fatimage/fat_name_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zorbinax {
namespace {

FatNode* AddChild(FatNode& folder, std::u16string longName, std::u16string shortName,
                  bool dot = false) {
  auto node = std::make_unique<FatNode>();
  node->longName = std::move(longName);
  node->shortName = std::move(shortName);
  node->isDotEntry = dot;
  node->parent = &folder;
  folder.children.push_back(std::move(node));
  return folder.children.back().get();
}

std::u16string Number(int i) {
  std::u16string text;
  for (char c : std::to_string(i)) text.push_back(static_cast<char16_t>(c));
  return text;
}

// A folder large enough to be indexed: "Report 0.txt" ... with short names "REPORT~N.TXT".
std::unique_ptr<FatNode> LargeFolder(int children) {
  auto folder = std::make_unique<FatNode>();
  folder->isRoot = true;
  AddChild(*folder, u"", u".", true);
  AddChild(*folder, u"", u"..", true);
  for (int i = 0; i < children; ++i) {
    AddChild(*folder, u"Report " + Number(i) + u".txt", u"REPORT~" + Number(i) + u".TXT");
  }
  return folder;
}

TEST(FatNameIndex, AnswersAsTheLinearSearch) {
  for (int children : {5, 200}) {
    SCOPED_TRACE(children);
    auto folder = LargeFolder(children);
    FatNode* twin = AddChild(*folder, u"report 3.TXT", u"TWIN.TXT");
    FatNode* shortOnly = AddChild(*folder, u"", u"NOLONG.BIN");
    struct Case {
      std::u16string name;
      FatNode* expected;
    };
    const Case cases[] = {
        {u"Report 3.txt", folder->children[5].get()},
        {u"REPORT 3.TXT", folder->children[5].get()},  // the first of the two holders
        {u"report~4.txt", folder->children[6].get()},
        {u"twin.txt", twin},
        {u"nolong.bin", shortOnly},
        {u".", nullptr},
        {u"..", nullptr},
        {u"missing", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(FindChildByName(*folder, c.name), c.expected);
    // A child added later is found although the folder was indexed before.
    FatNode* late = AddChild(*folder, u"Late.dat", u"LATE.DAT");
    EXPECT_EQ(FindChildByName(*folder, u"LATE.DAT"), late);
  }
}

TEST(FatNameIndex, AFolderAtAnEarlierFoldersAddressIsNotAnsweredFromItsIndex) {
  auto first = LargeFolder(100);
  ASSERT_NE(FindChildByName(*first, u"Report 7.txt"), nullptr);
  FatNode* address = first.get();
  first->~FatNode();
  new (address) FatNode();
  address->isRoot = true;
  for (int i = 0; i < 100; ++i) AddChild(*address, u"Other " + Number(i), u"OTHER~" + Number(i));
  EXPECT_EQ(FindChildByName(*address, u"Report 7.txt"), nullptr);
  EXPECT_EQ(FindChildByName(*address, u"other 7"), address->children[7].get());
}

}  // namespace
}  // namespace zorbinax
