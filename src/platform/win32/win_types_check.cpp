// Compile-time proof that the Windows vocabulary of sepswap::win, which the core and the other
// backends use without <windows.h>, has the system's values and layouts. Our constants are
// captured before <windows.h> is included, because its macros take the same names.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/win_types.h"

// Every constant of win_types.h, one per line; scripts/check-win-types fails the tests when one
// is missing here, or a type, a structure or a field below.
#define SEPSWAP_WIN_CONSTANTS(X) \
  X(GENERIC_READ)                \
  X(GENERIC_WRITE)               \
  X(FILE_SHARE_READ)             \
  X(FILE_SHARE_WRITE)            \
  X(CREATE_NEW)                  \
  X(CREATE_ALWAYS)               \
  X(OPEN_EXISTING)               \
  X(OPEN_ALWAYS)                 \
  X(TRUNCATE_EXISTING)           \
  X(FILE_ATTRIBUTE_NORMAL)       \
  X(FILE_BEGIN)                  \
  X(FILE_CURRENT)                \
  X(FILE_END)                    \
  X(INVALID_SET_FILE_POINTER)    \
  X(FILE_TYPE_UNKNOWN)           \
  X(FILE_TYPE_DISK)              \
  X(FILE_TYPE_CHAR)              \
  X(FILE_TYPE_PIPE)              \
  X(SEM_FAILCRITICALERRORS)      \
  X(SEM_NOOPENFILEERRORBOX)      \
  X(ERROR_SUCCESS)               \
  X(ERROR_INVALID_FUNCTION)      \
  X(ERROR_FILE_NOT_FOUND)        \
  X(ERROR_PATH_NOT_FOUND)        \
  X(ERROR_TOO_MANY_OPEN_FILES)   \
  X(ERROR_ACCESS_DENIED)         \
  X(ERROR_INVALID_HANDLE)        \
  X(ERROR_NOT_ENOUGH_MEMORY)     \
  X(ERROR_WRITE_PROTECT)         \
  X(ERROR_CRC)                   \
  X(ERROR_SEEK)                  \
  X(ERROR_READ_FAULT)            \
  X(ERROR_GEN_FAILURE)           \
  X(ERROR_SHARING_VIOLATION)     \
  X(ERROR_HANDLE_EOF)            \
  X(ERROR_HANDLE_DISK_FULL)      \
  X(ERROR_INVALID_PARAMETER)     \
  X(ERROR_BROKEN_PIPE)           \
  X(ERROR_NEGATIVE_SEEK)         \
  X(ERROR_DISK_FULL)             \
  X(ERROR_INVALID_NAME)          \
  X(ERROR_ALREADY_EXISTS)        \
  X(ERROR_FILENAME_EXCED_RANGE)  \
  X(ERROR_PIPE_NOT_CONNECTED)    \
  X(STD_INPUT_HANDLE)            \
  X(STD_OUTPUT_HANDLE)           \
  X(STD_ERROR_HANDLE)            \
  X(ENABLE_PROCESSED_OUTPUT)     \
  X(ENABLE_PROCESSED_INPUT)      \
  X(ENABLE_LINE_INPUT)           \
  X(ENABLE_ECHO_INPUT)           \
  X(ENABLE_WRAP_AT_EOL_OUTPUT)   \
  X(CTRL_C_EVENT)                \
  X(CTRL_BREAK_EVENT)            \
  X(CTRL_CLOSE_EVENT)            \
  X(TLS_OUT_OF_INDEXES)          \
  X(GMEM_FIXED)                  \
  X(GMEM_ZEROINIT)               \
  X(GPTR)

namespace ours {
#define SEPSWAP_CAPTURE(name) constexpr auto name##_ = sepswap::win::name;
SEPSWAP_WIN_CONSTANTS(SEPSWAP_CAPTURE)
#undef SEPSWAP_CAPTURE
constexpr auto INVALID_HANDLE_VALUE_ = sepswap::win::INVALID_HANDLE_VALUE;
}  // namespace ours

#include "platform/win32/windows_wrapper.h"

// std::cmp_equal, because the system's macros are of mixed types and signedness.
#define SEPSWAP_CHECK(name) \
  static_assert(std::cmp_equal(ours::name##_, name), #name " differs from <windows.h>");
SEPSWAP_WIN_CONSTANTS(SEPSWAP_CHECK)
#undef SEPSWAP_CHECK

// INVALID_HANDLE_VALUE is a pointer cast, no constant expression: check the integer it is cast
// from, and that our handle is exactly as wide as the system's.
static_assert(ours::INVALID_HANDLE_VALUE_ ==
              static_cast<std::uintptr_t>(static_cast<LONG_PTR>(-1)));
static_assert(sizeof(sepswap::win::HANDLE) == sizeof(::HANDLE));
static_assert(sizeof(sepswap::win::DWORD) == sizeof(::DWORD));
static_assert(sizeof(sepswap::win::WORD) == sizeof(::WORD));

// The file backend's security record: 12 bytes in the 32-bit program.
static_assert(sizeof(::SECURITY_ATTRIBUTES) == 12, "sepswap.exe is a 32-bit program");

// The structures are handed to the system as they are: same size, same field offsets and sizes.
#define SEPSWAP_SAME_SIZE(type) \
  static_assert(sizeof(sepswap::win::type) == sizeof(::type), #type " differs in size");
#define SEPSWAP_SAME_FIELD(type, field)                                           \
  static_assert(offsetof(sepswap::win::type, field) == offsetof(::type, field) && \
                    sizeof(sepswap::win::type::field) == sizeof(::type::field),   \
                #type "::" #field " differs");

SEPSWAP_SAME_SIZE(COORD)
SEPSWAP_SAME_FIELD(COORD, X)
SEPSWAP_SAME_FIELD(COORD, Y)

SEPSWAP_SAME_SIZE(SMALL_RECT)
SEPSWAP_SAME_FIELD(SMALL_RECT, Left)
SEPSWAP_SAME_FIELD(SMALL_RECT, Top)
SEPSWAP_SAME_FIELD(SMALL_RECT, Right)
SEPSWAP_SAME_FIELD(SMALL_RECT, Bottom)

SEPSWAP_SAME_SIZE(CHAR_INFO)
SEPSWAP_SAME_FIELD(CHAR_INFO, Char)
SEPSWAP_SAME_FIELD(CHAR_INFO, Attributes)

SEPSWAP_SAME_SIZE(CONSOLE_SCREEN_BUFFER_INFO)
SEPSWAP_SAME_FIELD(CONSOLE_SCREEN_BUFFER_INFO, dwSize)
SEPSWAP_SAME_FIELD(CONSOLE_SCREEN_BUFFER_INFO, dwCursorPosition)
SEPSWAP_SAME_FIELD(CONSOLE_SCREEN_BUFFER_INFO, wAttributes)
SEPSWAP_SAME_FIELD(CONSOLE_SCREEN_BUFFER_INFO, srWindow)
SEPSWAP_SAME_FIELD(CONSOLE_SCREEN_BUFFER_INFO, dwMaximumWindowSize)

SEPSWAP_SAME_SIZE(CONSOLE_CURSOR_INFO)
SEPSWAP_SAME_FIELD(CONSOLE_CURSOR_INFO, dwSize)
SEPSWAP_SAME_FIELD(CONSOLE_CURSOR_INFO, bVisible)

#undef SEPSWAP_SAME_FIELD
#undef SEPSWAP_SAME_SIZE
