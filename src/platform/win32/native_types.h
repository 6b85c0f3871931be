#pragma once

// Conversions between the vocabulary of sepswap::win and the system's own types, for the
// backend sources only. Include it after the sepswap headers: once <windows.h> is in, the
// constants of sepswap::win can no longer be named (its macros take the names).

#include <bit>
#include <cstdint>

#include "platform/win32/windows_wrapper.h"
#include "platform/win_types.h"

namespace sepswap::win32 {

inline ::HANDLE ToNative(win::HANDLE handle) {
  return reinterpret_cast<::HANDLE>(handle);
}
inline win::HANDLE FromNative(::HANDLE handle) {
  return reinterpret_cast<win::HANDLE>(handle);
}

// The structures have the same layout (checked in win_types_check.cpp), so a copy of the
// bytes is the conversion.
template <typename Native, typename Ours>
Native ToNative(const Ours& value) {
  static_assert(sizeof(Native) == sizeof(Ours));
  return std::bit_cast<Native>(value);
}
template <typename Ours, typename Native>
Ours FromNative(const Native& value) {
  static_assert(sizeof(Native) == sizeof(Ours));
  return std::bit_cast<Ours>(value);
}

}  // namespace sepswap::win32
