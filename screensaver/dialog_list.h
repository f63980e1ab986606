// One drop-down list of the setup dialog as the model keeps it: its items in list order and the
// selected one. The rules are those of the dialog's lists on every platform: a sorted add places
// the item in alphabetical order ignoring case (behind equal ones), an insert at a position does
// not sort, the selected item stays selected when others are added before it, and selecting by
// text picks the first item that begins with the text, ignoring case, or changes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorbinax {

class DialogList {
 public:
  static constexpr int kNoSelection = -1;

  const std::vector<std::u16string>& Items() const { return items_; }
  int Selected() const { return selected_; }
  // The selected item's text; empty without a selection (what the control shows).
  std::u16string SelectedText() const;

  // Both return the new item's index.
  int AddSorted(std::u16string_view text);
  int InsertAt(int index, std::u16string_view text);
  // REQUIRES: kNoSelection <= index < Items().size().
  void Select(int index);
  void SelectByPrefix(std::u16string_view text);

 private:
  int Insert(int index, std::u16string_view text);

  std::vector<std::u16string> items_;
  int selected_ = kNoSelection;
};

}  // namespace zorbinax
