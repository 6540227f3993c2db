#pragma once

// Where the debug blocks go: an interface, so tests keep them in memory.

#include <optional>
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
  /// Why the last write was refused, when it was. A debug log that cannot be
  /// written never changes the figures: writes fail quietly, and the screen
  /// says so once.
  virtual std::optional<std::string> refusal() const { return std::nullopt; }
};

/// Drops everything: for runs that must not write a debug log whatever the
/// settings say (a status line).
class NullDebugLog final : public DebugLog {
 public:
  void write(std::string_view) override {}
  void append(std::string_view) override {}
};

}  // namespace quarsmith
