// English system texts of the Windows error codes in win_constants.h, word for word.
#include "engine/platform/machine/error_texts.h"

#include <algorithm>
#include <iterator>

#include "base/win_constants.h"

namespace zorbinax {
namespace {

// Maps an error code to its English text by a linear search through a constant table. The table
// stores the bare sentences and the lookup adds the line end, so entries must not carry one
// themselves. A code missing from the table gives an empty string, which tells it apart from a
// code with a text.
struct ErrorText {
  uint32_t code;
  // Points to a string literal, which lives as long as the program, so the table owns nothing and
  // can be constexpr.
  const char* text;
};

// Order does not matter to the search, but if a code stood twice, only the first entry would be
// found. A long text split over two literals needs the space at the end of the first, because the
// compiler joins them without one.
constexpr ErrorText kErrorTexts[] = {
    {ZW_ERROR_SUCCESS, "The operation completed successfully."},
    {ZW_ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ZW_ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ZW_ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ZW_ERROR_ACCESS_DENIED, "Access is denied."},
    {ZW_ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ZW_ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this "
     "command."},
    {ZW_ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
    {ZW_ERROR_INVALID_DATA, "The data is invalid."},
    {ZW_ERROR_NO_MORE_FILES, "There are no more files."},
    {ZW_ERROR_WRITE_PROTECT, "The media is write protected."},
    {ZW_ERROR_NOT_READY, "The device is not ready."},
    {ZW_ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ZW_ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ZW_ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used "
     "by another process."},
    {ZW_ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has "
     "locked a portion of the file."},
    {ZW_ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ZW_ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ZW_ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ZW_ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ZW_ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ZW_ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ZW_ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ZW_ERROR_MORE_DATA, "More data is available."},
    {ZW_ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ZW_ERROR_FILE_CORRUPT, "The file or directory is corrupted and unreadable."},
    {ZW_ERROR_BAD_CONFIGURATION,
     "The configuration data for this product is corrupt.  Contact "
     "your support personnel."},
};

}  // namespace

std::string WindowsErrorText(uint32_t errorCode) {
  const auto* found = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                                   [errorCode](const ErrorText& e) { return e.code == errorCode; });
  if (found == std::end(kErrorTexts)) return {};
  // ZW_ERROR_INVALID_DATA gives "The data is invalid." followed by a carriage return and a line
  // feed.
  return std::string(found->text) + "\r\n";
}

}  // namespace zorbinax
