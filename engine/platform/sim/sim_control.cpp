// The read-only control codes of a simulated volume: volume bitmap, retrieval pointers and NTFS
// volume data, with the Windows buffer layouts and chunking.
#include <algorithm>
#include <cstring>

#include "engine/platform/sim/sim_state.h"

namespace zorbinax {

uint32_t SimVolume::State::VolumeBitmap(const void* input, uint32_t inputBytes, void* output,
                                        uint32_t outputBytes, uint32_t* bytesReturned) {
  // Argument checks come before NextFault, so a call with bad buffers does not count towards a
  // fault's nth.
  if (input == nullptr || inputBytes < sizeof(StartingLcnInputBuffer)) {
    return ZW_ERROR_INVALID_PARAMETER;
  }
  if (output == nullptr || outputBytes < kVolumeBitmapHeaderBytes) {
    return ZW_ERROR_INSUFFICIENT_BUFFER;
  }
  // This one call also advances the seen counters of ForeignTakesClusters slots, which the loop at
  // the end reads. A fired fault of another kind lets the request go on.
  if (const SimFault* fault = NextFault(SimFaultPoint::BitmapRead, {})) {
    if (fault->kind == SimFaultKind::FailWithError) return fault->error;
  }
  StartingLcnInputBuffer request;
  std::memcpy(&request, input, sizeof(request));
  // A negative start is taken as 0; a start at or beyond the end is refused, as NTFS does.
  uint64_t start = request.StartingLcn < 0 ? 0 : static_cast<uint64_t>(request.StartingLcn);
  if (start >= bitmap.Size()) return ZW_ERROR_INVALID_PARAMETER;
  // Rounding down to a multiple of 8 makes start / 8 a whole byte offset; a request for 13 is
  // answered from 8, and the header reports 8.
  start &= ~uint64_t{7};

  uint64_t remaining = bitmap.Size() - start;
  uint64_t capacityBits = uint64_t{outputBytes - kVolumeBitmapHeaderBytes} * 8;
  // For 20 clusters from LCN 0, room for 2 payload bytes gives 16 bits and ZW_ERROR_MORE_DATA;
  // room for 3 gives all 20, with the last byte partly filled.
  uint64_t bits = std::min(remaining, capacityBits);
  uint64_t bytes = (bits + 7) / 8;
  auto* buffer = static_cast<uint8_t*>(output);
  VolumeBitmapBuffer header;
  header.StartingLcn = static_cast<int64_t>(start);
  // The size counts everything from start to the volume's end, not just the bits returned, so the
  // caller can tell how much is left to fetch.
  header.BitmapSize = static_cast<int64_t>(remaining);
  std::memcpy(buffer, &header, kVolumeBitmapHeaderBytes);
  bitmap.CopyBytes(start / 8, bytes, buffer + kVolumeBitmapHeaderBytes);
  if (bytesReturned) *bytesReturned = static_cast<uint32_t>(kVolumeBitmapHeaderBytes + bytes);

  // The caller's snapshot is taken; now "another program" may grab clusters it saw free.
  for (const SimFaultSlot& slot : faults) {
    // Repeats the firing test of NextFault, because that returns just the first due fault while
    // several takers may be due on the same read.
    if (slot.fault.kind == SimFaultKind::ForeignTakesClusters &&
        (slot.seen == slot.fault.nth || (slot.fault.repeat && slot.seen > slot.fault.nth))) {
      TakeForeign(slot.fault.lcn, slot.fault.clusters);
    }
  }
  return bits < remaining ? ZW_ERROR_MORE_DATA : ZW_ERROR_SUCCESS;
}

uint32_t SimVolume::State::RetrievalPointers(SimItemId id, const void* input, uint32_t inputBytes,
                                             void* output, uint32_t outputBytes,
                                             uint32_t* bytesReturned) {
  if (input == nullptr || inputBytes < sizeof(StartingVcnInputBuffer)) {
    return ZW_ERROR_INVALID_PARAMETER;
  }
  if (output == nullptr || outputBytes < sizeof(RetrievalPointersBuffer)) {
    return ZW_ERROR_INSUFFICIENT_BUFFER;
  }
  const SimItem& item = items[id];
  bool endless = false;
  if (const SimFault* fault = NextFault(SimFaultPoint::RetrievalLoad, FaultPathOf(id))) {
    if (fault->kind == SimFaultKind::FailWithError) return fault->error;
    endless = fault->kind == SimFaultKind::EndlessMoreData;
  }
  StartingVcnInputBuffer request;
  std::memcpy(&request, input, sizeof(request));
  uint64_t total = SimVcnCount(item.extents);
  // An endless answer repeats the first extent whatever was asked, so progress never comes.
  uint64_t vcn = endless ? 0 : static_cast<uint64_t>(std::max<int64_t>(request.StartingVcn, 0));
  // A negative start is refused except in an endless answer, which ignores the request.
  if (request.StartingVcn < 0 && !endless) return ZW_ERROR_INVALID_PARAMETER;
  // The search below relies on vcn being under total; otherwise it would run past the last extent.
  if (vcn >= total) return ZW_ERROR_HANDLE_EOF;

  // Finds the extent holding vcn, so the answer may begin before the requested VCN. With extents
  // of 10, 5 and 20 clusters, a request for 12 starts at the second: StartingVcn 10, NextVcn 15
  // and then 35.
  size_t first = 0;
  uint64_t firstVcn = 0;
  while (firstVcn + item.extents[first].clusters <= vcn) firstVcn += item.extents[first++].clusters;

  uint32_t capacity =
      (outputBytes - kRetrievalPointersHeaderBytes) / sizeof(RetrievalPointerExtent);
  size_t count = std::min<size_t>(capacity, item.extents.size() - first);
  if (endless) count = 1;
  auto* buffer = static_cast<uint8_t*>(output);
  uint64_t next = firstVcn;
  for (size_t i = 0; i < count; ++i) {
    const SimExtent& extent = item.extents[first + i];
    next += extent.clusters;
    RetrievalPointerExtent pair;
    pair.NextVcn = static_cast<int64_t>(next);
    // An LCN of -1 is how Windows marks a range with no clusters on disk.
    pair.Lcn = extent.lcn == VirtualLcn ? -1 : static_cast<int64_t>(extent.lcn);
    // Copying bytes puts no alignment demand on the caller's buffer.
    std::memcpy(buffer + kRetrievalPointersHeaderBytes + i * sizeof(pair), &pair, sizeof(pair));
  }
  uint32_t extentCount = static_cast<uint32_t>(count);
  int64_t startingVcn = static_cast<int64_t>(firstVcn);
  std::memcpy(buffer + offsetof(RetrievalPointersBuffer, ExtentCount), &extentCount,
              sizeof(extentCount));
  std::memcpy(buffer + offsetof(RetrievalPointersBuffer, StartingVcn), &startingVcn,
              sizeof(startingVcn));
  if (bytesReturned) {
    *bytesReturned = static_cast<uint32_t>(kRetrievalPointersHeaderBytes +
                                           count * sizeof(RetrievalPointerExtent));
  }
  // With more to come, the caller can go on from the last NextVcn; an endless answer claims more
  // even for a file of one extent.
  bool more = endless || first + count < item.extents.size();
  return more ? ZW_ERROR_MORE_DATA : ZW_ERROR_SUCCESS;
}

uint32_t SimVolume::State::NtfsVolumeData(void* output, uint32_t outputBytes,
                                          uint32_t* bytesReturned) const {
  // Windows' FAT driver does not know this request.
  if (!config.ntfs) return ZW_ERROR_INVALID_PARAMETER;
  if (output == nullptr || outputBytes < sizeof(NtfsVolumeDataBuffer)) {
    return ZW_ERROR_INSUFFICIENT_BUFFER;
  }
  const SimItem& mft = items[ChildNamed(0, u"$Mft")];
  uint64_t clusterBytes = config.clusterBytes;
  // Value-initialised, so a field not set below is returned as zero.
  NtfsVolumeDataBuffer data{};
  data.VolumeSerialNumber = static_cast<int64_t>(config.serialNumber);
  // 1000 clusters of 4096 bytes with 512-byte sectors give 8000 sectors.
  data.NumberSectors = static_cast<int64_t>(bitmap.Size() * clusterBytes / config.bytesPerSector);
  data.TotalClusters = static_cast<int64_t>(bitmap.Size());
  data.FreeClusters = static_cast<int64_t>(bitmap.Size() - bitmap.UsedCount());
  data.TotalReserved = 0;
  data.BytesPerSector = config.bytesPerSector;
  data.BytesPerCluster = config.clusterBytes;
  // The same record size that GrowMft uses to turn records into clusters.
  data.BytesPerFileRecordSegment = 1024;
  // Windows reports 0 here when a cluster is larger than a file record.
  data.ClustersPerFileRecordSegment = clusterBytes <= 1024 ? 1024 / config.clusterBytes : 0;
  data.MftValidDataLength = static_cast<int64_t>(mft.byteSize);
  // These positions come from the format; GrowMft later moves the zone's start past a grown MFT,
  // and its end too if the start would pass it.
  data.MftStartLcn = static_cast<int64_t>(mftStart);
  data.Mft2StartLcn = static_cast<int64_t>(mft2Start);
  data.MftZoneStart = static_cast<int64_t>(mftZoneStart);
  data.MftZoneEnd = static_cast<int64_t>(mftZoneEnd);
  std::memcpy(output, &data, sizeof(data));
  if (bytesReturned) *bytesReturned = sizeof(data);
  return ZW_ERROR_SUCCESS;
}

}  // namespace zorbinax
