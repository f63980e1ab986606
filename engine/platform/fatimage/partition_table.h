// The partitions of an image or device: the primary entries of an MBR, or the entries of a GPT
// behind a protective MBR. Shared by the FAT and NTFS backends and the image machines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/fatimage/fat_device.h"

namespace zorbinax {

struct Partition {
  int number = 0;          // MBR 1..4, GPT 1..128 (the entry's place in the table)
  uint64_t firstByte = 0;  // from the start of the host file
  uint64_t byteCount = 0;
};

// The used partitions of the host file behind device (read from offset 0 of its window, which
// must be the whole file); empty when it holds no partition table (a whole-image file system)
// or the table cannot be read. GPT entries that point outside the file are left out. Entries
// that overlap or repeat make the table unusable: empty, with *problem naming them.
std::vector<Partition> ReadPartitions(FatDevice& device, std::string* problem);

// Sets the device's window to the requested volume: the whole file (partition 0) or that
// partition. False with a reason naming hostPath when the partition is not there.
// REQUIRES: the window is the whole host file.
bool SelectPartition(FatDevice& device, int partition, const std::string& hostPath,
                     std::string* error);

}  // namespace zorbinax
