#pragma once

// A debug log kept in memory, for tests to read.

#include <string>
#include <string_view>

#include "utils/debug_log.h"

namespace quarsmith {

/// Keeps the debug log in memory, where a test can read it.
class MemoryDebugLog final : public DebugLog {
 public:
  std::string text;

  void write(std::string_view new_text) override { text.assign(new_text); }
  void append(std::string_view more) override { text.append(more); }
};

}  // namespace quarsmith
