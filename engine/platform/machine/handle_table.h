// Open handles by number, for a machine or a backend: what each open handle names.
//
// Contract:
//  1. Numbers are added rising (a counter hands them out and never reuses one), so the table is
//     a vector kept in number order and found by binary search.
//  2. Few handles are open at once (the engine opens an item, asks, closes it), so erasing from
//     the middle moves little, and once the vector has grown an open or close allocates nothing.
//  3. A pointer from Find stays valid until the next Add or Erase.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

namespace zorbinax {

template <typename Value>
class HandleTable {
 public:
  struct Entry {
    uint64_t number = 0;
    Value value;
  };

  // REQUIRES: number is greater than every number added before.
  void Add(uint64_t number, Value value) {
    assert(entries_.empty() || entries_.back().number < number);
    entries_.push_back({number, std::move(value)});
  }
  // Null when the number is not open.
  Value* Find(uint64_t number) {
    auto found = Locate(number);
    return found == entries_.end() ? nullptr : &found->value;
  }
  // False when the number is not open.
  bool Erase(uint64_t number) {
    auto found = Locate(number);
    if (found == entries_.end()) return false;
    entries_.erase(found);
    return true;
  }
  size_t size() const { return entries_.size(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  typename std::vector<Entry>::iterator Locate(uint64_t number) {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), number,
                               [](const Entry& entry, uint64_t n) { return entry.number < n; });
    return at != entries_.end() && at->number == number ? at : entries_.end();
  }

  std::vector<Entry> entries_;
};

}  // namespace zorbinax
