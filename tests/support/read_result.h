#pragma once

#include <string>

#include "runtime/error_slot.h"
#include "runtime/text_value.h"

namespace sepswap::testing {

// A read as the test tables write it: the line's bytes, or "<n>" when the read recorded n.
inline std::string ReadResult(const TextValue& line, const ErrorSlot& slot) {
  if (slot.ReadErrorNumber() == 0) return std::string(line.View());
  // Built by appending because GCC 12 warns falsely on chained operator+.
  std::string text = "<";
  text.append(std::to_string(slot.ReadErrorNumber())).append(">");
  return text;
}

}  // namespace sepswap::testing
