#pragma once

#include <cstdint>

namespace sepswap {

// A run-time error number: 0 means no failure.
using ErrorNumber = std::uint8_t;

// Every number the system records, by meaning. The map from platform codes lives with the
// system-call guard.
namespace errors {
constexpr ErrorNumber kNone = 0;
constexpr ErrorNumber kInvalidCall = 5;     // bad record length, text too long, code 87
constexpr ErrorNumber kOutOfMemory = 7;     // no storage for a text, a channel or a line
constexpr ErrorNumber kInternal = 51;       // a recording of 0; invalid handle and the like
constexpr ErrorNumber kBadFileNumber = 52;  // no channel has the number; negative number
constexpr ErrorNumber kFileNotFound = 53;
constexpr ErrorNumber kBadFileMode = 54;  // the channel's kind does not allow the operation
constexpr ErrorNumber kFileAlreadyOpen = 55;
constexpr ErrorNumber kDeviceIo = 57;  // short write on a file that is not a disk file
constexpr ErrorNumber kDiskFull = 61;
constexpr ErrorNumber kPastEnd = 62;      // no byte left before the end of the data
constexpr ErrorNumber kBadFileName = 64;  // a wildcard; an empty, overlong or malformed name
constexpr ErrorNumber kTooManyFiles = 67;
constexpr ErrorNumber kDeviceUnavailable = 68;
constexpr ErrorNumber kDeviceOpen = 69;        // a device-kind open failed or found a disk file
constexpr ErrorNumber kPermissionDenied = 70;  // access denied, sharing or lock violation
constexpr ErrorNumber kDiskNotReady = 71;
constexpr ErrorNumber kMediaError = 72;
constexpr ErrorNumber kDifferentDevice = 74;
constexpr ErrorNumber kPathFileAccess = 75;  // every platform code without a closer meaning
constexpr ErrorNumber kPathNotFound = 76;
constexpr ErrorNumber kSystemFault = 241;  // the platform's own memory structures failed
}  // namespace errors

// The error slot of one running procedure. Operations that can fail take it by reference and
// record into it; only the procedure that owns it clears it.
class ErrorSlot {
 public:
  // Replaces the slot's content; 0 is stored as 51 so that a recording is never lost.
  void RecordErrorNumber(ErrorNumber n) { value_ = n == errors::kNone ? errors::kInternal : n; }
  ErrorNumber ReadErrorNumber() const { return value_; }
  void ClearErrorNumber() { value_ = errors::kNone; }

 private:
  ErrorNumber value_ = errors::kNone;
};

}  // namespace sepswap
