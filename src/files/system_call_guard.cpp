#include "files/system_call_guard.h"

#include <iterator>

namespace sepswap {
namespace {

using namespace errors;

// Error numbers of the platform codes 0..39, one line per code.
constexpr ErrorNumber kErrorMap[40] = {
    kNone,               // 0 ERROR_SUCCESS
    kPathFileAccess,     // 1 ERROR_INVALID_FUNCTION
    kFileNotFound,       // 2 ERROR_FILE_NOT_FOUND
    kPathNotFound,       // 3 ERROR_PATH_NOT_FOUND
    kTooManyFiles,       // 4 ERROR_TOO_MANY_OPEN_FILES
    kPermissionDenied,   // 5 ERROR_ACCESS_DENIED
    kInternal,           // 6 ERROR_INVALID_HANDLE
    kSystemFault,        // 7 ERROR_ARENA_TRASHED
    kOutOfMemory,        // 8 ERROR_NOT_ENOUGH_MEMORY
    kSystemFault,        // 9 ERROR_INVALID_BLOCK
    kSystemFault,        // 10 ERROR_BAD_ENVIRONMENT
    kInternal,           // 11 ERROR_BAD_FORMAT
    kInternal,           // 12 ERROR_INVALID_ACCESS
    kInternal,           // 13 ERROR_INVALID_DATA
    kOutOfMemory,        // 14 ERROR_OUTOFMEMORY
    kDeviceUnavailable,  // 15 ERROR_INVALID_DRIVE
    kPathFileAccess,     // 16 ERROR_CURRENT_DIRECTORY
    kDifferentDevice,    // 17 ERROR_NOT_SAME_DEVICE
    kFileNotFound,       // 18 ERROR_NO_MORE_FILES
    kPermissionDenied,   // 19 ERROR_WRITE_PROTECT
    kDeviceUnavailable,  // 20 ERROR_BAD_UNIT
    kDiskNotReady,       // 21 ERROR_NOT_READY
    kInternal,           // 22 ERROR_BAD_COMMAND
    kMediaError,         // 23 ERROR_CRC
    kInternal,           // 24 ERROR_BAD_LENGTH
    kMediaError,         // 25 ERROR_SEEK
    kMediaError,         // 26 ERROR_NOT_DOS_DISK
    kMediaError,         // 27 ERROR_SECTOR_NOT_FOUND
    kMediaError,         // 28 ERROR_OUT_OF_PAPER
    kMediaError,         // 29 ERROR_WRITE_FAULT
    kMediaError,         // 30 ERROR_READ_FAULT
    kMediaError,         // 31 ERROR_GEN_FAILURE
    kPermissionDenied,   // 32 ERROR_SHARING_VIOLATION
    kPermissionDenied,   // 33 ERROR_LOCK_VIOLATION
    kMediaError,         // 34 ERROR_WRONG_DISK
    kMediaError,         // 35 (no name)
    kPermissionDenied,   // 36 ERROR_SHARING_BUFFER_EXCEEDED
    kPathFileAccess,     // 37 (no name)
    kPastEnd,            // 38 ERROR_HANDLE_EOF
    kDiskFull,           // 39 ERROR_HANDLE_DISK_FULL
};

}  // namespace

ErrorNumber MapPlatformError(win::DWORD code) {
  if (code < std::size(kErrorMap)) return kErrorMap[code];
  if (code == win::ERROR_DISK_FULL) return kDiskFull;
  if (code == win::ERROR_INVALID_PARAMETER) return kInvalidCall;
  if (code == win::ERROR_INVALID_NAME) return kBadFileName;
  return kPathFileAccess;
}

}  // namespace sepswap
