// The setup dialog's list rules.
#include "screensaver/dialog_list.h"

#include <algorithm>
#include <cassert>

#include "screensaver/text_compare.h"

namespace zorbinax {

std::u16string DialogList::SelectedText() const {
  return selected_ == kNoSelection ? std::u16string() : items_[selected_];
}

// upper_bound is a binary search, so items_ must already be in LessIgnoreCase order. Adding "b" to
// "a", "B", "c" returns 2, behind the equal "B".
int DialogList::AddSorted(std::u16string_view text) {
  const auto place = std::upper_bound(items_.begin(), items_.end(), text,
                                      [](std::u16string_view value, const std::u16string& item) {
                                        return LessIgnoreCase(value, item);
                                      });
  return Insert(static_cast<int>(place - items_.begin()), text);
}

int DialogList::InsertAt(int index, std::u16string_view text) {
  // A negative index becomes the front and one past the end appends, so the returned index may
  // differ from the one asked for.
  return Insert(std::clamp(index, 0, static_cast<int>(items_.size())), text);
}

void DialogList::Select(int index) {
  assert(index >= kNoSelection && index < static_cast<int>(items_.size()));
  selected_ = index;
}

void DialogList::SelectByPrefix(std::u16string_view text) {
  const auto found = std::find_if(items_.begin(), items_.end(), [text](const std::u16string& item) {
    return StartsWithIgnoreCase(item, text);
  });
  if (found != items_.end()) selected_ = static_cast<int>(found - items_.begin());
}

int DialogList::Insert(int index, std::u16string_view text) {
  items_.insert(items_.begin() + index, std::u16string(text));
  // Keeps the same item selected: with selection 2, an insert at 2 moves it to 3, while an insert
  // at 3 leaves it at 2.
  if (selected_ != kNoSelection && selected_ >= index) ++selected_;
  return index;
}

}  // namespace zorbinax
