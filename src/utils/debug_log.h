#pragma once

#include <string>
#include <string_view>

namespace quarsmith {

/// Destination of the debug blocks; the file-backed one lives elsewhere.
class DebugLog {
 public:
  virtual ~DebugLog() = default;
  /// Replaces the whole log with `text`.
  virtual void write(std::string_view text) = 0;
  /// Adds `text` at the end of the log.
  virtual void append(std::string_view text) = 0;
};

/// Keeps the log in memory (tests, and runs without debug mode).
class MemoryDebugLog final : public DebugLog {
 public:
  std::string text;

  void write(std::string_view new_text) override { text.assign(new_text); }
  void append(std::string_view more) override { text.append(more); }
};

}  // namespace quarsmith
