#pragma once

#include <cstdint>

#include "files/channel_table.h"

namespace sepswap::support {

// Access bytes of the modes the tests open, from their named bits: read, write or both, the
// access stated (no read-only retry after a failed open), and a share code.
inline constexpr std::uint8_t kStatedRead = kAccessRead | kAccessNoReadOnlyRetry;
inline constexpr std::uint8_t kStatedWrite = kAccessWrite | kAccessNoReadOnlyRetry;
inline constexpr std::uint8_t kStatedReadWrite =
    kAccessRead | kAccessWrite | kAccessNoReadOnlyRetry;

}  // namespace sepswap::support
