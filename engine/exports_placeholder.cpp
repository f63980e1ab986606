// Placeholder until run control, the item tree, the item queries and the text utilities are built.
#include "zorbinax/zorbinax.h"

extern "C" {
void RunZorbinax(const ZChar*, int32_t, int32_t, double, ZChar**, ZChar**, int32_t* RunState,
                 int32_t*, OnStatusCallback, OnMoveCallback, OnAnalyzeCallback, OnMessageCallback,
                 OnPaintClustersCallback, OnResetDisplayCallback, const char* const*) {
  // The only effect of a run: RunState holds 2 on return. A null pointer is accepted.
  if (RunState != nullptr) *RunState = 2;
}
void StopZorbinax(int32_t*, int32_t) {}
// Hands back the root itself, null for an empty tree, so a walk upwards starts there.
FileItem* TreeSmallest(FileItem* top) {
  return top;
}
FileItem* TreeBiggest(FileItem* top) {
  return top;
}
FileItem* TreeFirst(FileItem* top, int32_t) {
  return top;
}
// Always null, so a loop that steps with it, such as Defragment's, ends after one item at most.
FileItem* TreeNext(FileItem*) {
  return nullptr;
}
FileItem* TreePrev(FileItem*) {
  return nullptr;
}
FileItem* TreeNextPrev(FileItem*, int32_t) {
  return nullptr;
}
void TreeInsert(DefragContext*, FileItem*) {}
void TreeDetach(DefragContext*, FileItem*) {}
uint64_t GetItemLcn(const FileItem*) {
  return 0;
}
uint32_t FragmentCount(const FileItem*) {
  return 0;
}
uint32_t IsFragmented(const FileItem*, uint64_t, uint64_t) {
  return 0;
}
ZChar** AddArrayString(ZChar** array, const ZChar*) {
  return array;
}
// Writes just the terminator whatever the error code, so out must be non-null with room for one
// char.
void SystemErrorStr(uint32_t, char* out) {
  out[0] = 0;
}
const char* stristr(const char*, const char*) {
  return nullptr;
}
const ZChar* stristrW(const ZChar*, const ZChar*) {
  return nullptr;
}
}
