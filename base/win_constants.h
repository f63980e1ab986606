// Windows constants the engine and every backend agree on, with their Windows values. Prefixed
// with ZW_ so that they never collide with the macros of the real Windows headers.
#pragma once

#include <cstdint>

namespace zorbinax {

// Error codes.
inline constexpr uint32_t ZW_ERROR_SUCCESS = 0;
// Windows also answers with this when a file system does not know a control code, so it can mean
// "not offered here" as well as ZW_ERROR_NOT_SUPPORTED.
inline constexpr uint32_t ZW_ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ZW_ERROR_FILE_NOT_FOUND = 2;
// A directory on the way is missing, whereas ZW_ERROR_FILE_NOT_FOUND means the last name is.
inline constexpr uint32_t ZW_ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ZW_ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ZW_ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ZW_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ZW_ERROR_BAD_FORMAT = 11;
inline constexpr uint32_t ZW_ERROR_INVALID_DATA = 13;
// The normal end of a directory listing, not a failure.
inline constexpr uint32_t ZW_ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ZW_ERROR_WRITE_PROTECT = 19;
inline constexpr uint32_t ZW_ERROR_NOT_READY = 21;
inline constexpr uint32_t ZW_ERROR_WRITE_FAULT = 29;
inline constexpr uint32_t ZW_ERROR_READ_FAULT = 30;
// Another open handle's access or sharing mode conflicts with the one asked for;
// ZW_ERROR_LOCK_VIOLATION concerns a locked byte range instead.
inline constexpr uint32_t ZW_ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ZW_ERROR_LOCK_VIOLATION = 33;
// For ZW_FSCTL_GET_RETRIEVAL_POINTERS this means no extents from the starting cluster on, as with
// a small file held in its NTFS record.
inline constexpr uint32_t ZW_ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ZW_ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ZW_ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ZW_ERROR_DISK_FULL = 112;
inline constexpr uint32_t ZW_ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ZW_ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ZW_ERROR_FILENAME_EXCED_RANGE = 206;
// The buffer was filled with a valid first part and more remains; the bitmap and retrieval pointer
// queries continue from where that part ended. ZW_ERROR_INSUFFICIENT_BUFFER promises no such part.
inline constexpr uint32_t ZW_ERROR_MORE_DATA = 234;
inline constexpr uint32_t ZW_ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ZW_ERROR_FILE_CORRUPT = 1392;
inline constexpr uint32_t ZW_ERROR_BAD_CONFIGURATION = 1610;

// Device control codes.
inline constexpr uint32_t ZW_FSCTL_IS_VOLUME_MOUNTED = 0x00090028;
// Control codes pack the device type from bit 16, the access from bit 14, the function from bit 2
// and the buffer method in bits 0 and 1: 0x00090064 is device 9, function 25, method 0.
inline constexpr uint32_t ZW_FSCTL_GET_NTFS_VOLUME_DATA = 0x00090064;
// The low bits 3 select the method in which the driver gets the caller's buffers as they are;
// function 27 gives 27 * 4 + 3 = 0x6F.
inline constexpr uint32_t ZW_FSCTL_GET_VOLUME_BITMAP = 0x0009006F;
inline constexpr uint32_t ZW_FSCTL_GET_RETRIEVAL_POINTERS = 0x00090073;
inline constexpr uint32_t ZW_FSCTL_MOVE_FILE = 0x00090074;

// Access, sharing, creation and flags for OpenFile.
inline constexpr uint32_t ZW_GENERIC_READ = 0x80000000u;
inline constexpr uint32_t ZW_FILE_READ_ATTRIBUTES = 0x0080;
// The sharing values are bits to be combined; all three together give 0x7.
inline constexpr uint32_t ZW_FILE_SHARE_READ = 0x1;
inline constexpr uint32_t ZW_FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t ZW_FILE_SHARE_DELETE = 0x4;
// A plain number, not a bit: a missing file is an error and is not created.
inline constexpr uint32_t ZW_OPEN_EXISTING = 3;
// Windows needs this flag to open a handle to a directory.
inline constexpr uint32_t ZW_FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
// Offsets, lengths and buffer addresses must then be aligned to the volume's sectors.
inline constexpr uint32_t ZW_FILE_FLAG_NO_BUFFERING = 0x20000000;

// File attributes.
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_READONLY = 0x1;
// Attributes are bits, so a hidden system file has 0x2 | 0x4 = 0x6; test them with a mask, not
// with ==.
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_ARCHIVE = 0x20;
// Stands for "no other attribute" and has meaning only alone.
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr uint32_t ZW_FILE_ATTRIBUTE_ENCRYPTED = 0x4000;

// Drive types.
inline constexpr uint32_t ZW_DRIVE_UNKNOWN = 0;
// The root path is not valid, for example because no volume is mounted there; ZW_DRIVE_UNKNOWN
// means the type could not be determined.
inline constexpr uint32_t ZW_DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t ZW_DRIVE_REMOVABLE = 2;
inline constexpr uint32_t ZW_DRIVE_FIXED = 3;
inline constexpr uint32_t ZW_DRIVE_REMOTE = 4;
inline constexpr uint32_t ZW_DRIVE_CDROM = 5;
inline constexpr uint32_t ZW_DRIVE_RAMDISK = 6;

// File-system flags.
inline constexpr uint32_t ZW_FILE_READ_ONLY_VOLUME = 0x00080000;

// FILETIME counts 100 ns ticks since 1601-01-01 UTC; this is its value at 1970-01-01 UTC.
inline constexpr int64_t ZW_FILETIME_OF_1970 = 116444736000000000;

}  // namespace zorbinax
