#pragma once

#include <string>

#include "runtime/error_slot.h"
#include "runtime/text_value.h"

namespace sepswap::support {

// A failed read as the test tables write it: "<n>" for the error number n.
inline std::string FailedWith(ErrorNumber error) {
  // Built by appending because GCC 12 warns falsely on chained operator+.
  std::string text = "<";
  text.append(std::to_string(error)).append(">");
  return text;
}

// A read as the test tables write it: the line's bytes, or FailedWith the number it recorded.
inline std::string ReadResult(const TextValue& line, const ErrorSlot& slot) {
  if (slot.ReadErrorNumber() == errors::kNone) return std::string(line.View());
  return FailedWith(slot.ReadErrorNumber());
}

}  // namespace sepswap::support
