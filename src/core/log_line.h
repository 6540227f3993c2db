#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/record_key.h"
#include "models/usage.h"

namespace quarsmith {

/// What became of one log line.
enum class LineOutcome {
  ENTRY,        ///< a usage entry was built
  SILENT_DROP,  ///< no entry, no counter changes
  DUPLICATE,    ///< its record key was met before
  LINE_ERROR,   ///< no entry; counted and warned about
};

/// The outcome of one line, with its entry when there is one.
struct LineResult {
  LineOutcome outcome = LineOutcome::SILENT_DROP;
  std::optional<UsageEntry> entry;  ///< set exactly when outcome is ENTRY
};

/// Readable bytes that must follow a line handed to parse_padded.
inline constexpr std::size_t LINE_PADDING = 64;

/// False only for lines that cannot name a member "usage": such a line is
/// dropped silently whatever else it holds, so it need not be decoded. A key
/// may spell letters as \u escapes, so lines with those escapes pass.
bool may_hold_usage(std::string_view line);

/// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

/// Turns log lines into usage entries. Keeps its decoding buffers between
/// lines, so one parser should serve a whole pass.
///
/// `seen` is the set of record keys met so far: a line whose key is in it is
/// a DUPLICATE, otherwise its key is added before the rest of the line is
/// read. With `seen` null no key is recorded and no line is a duplicate.
/// Lines are expected to be valid UTF-8; other bytes make a line undecodable.
class LogLineParser {
 public:
  LogLineParser();
  ~LogLineParser();
  LogLineParser(LogLineParser&&) noexcept;
  LogLineParser& operator=(LogLineParser&&) noexcept;

  /// One line, without its line end.
  LineResult parse(std::string_view line, RecordKeySet* seen);
  /// Same as parse, reading the line in place: LINE_PADDING bytes after it
  /// must be readable (their content does not matter).
  LineResult parse_padded(std::string_view line, RecordKeySet* seen);
  /// Same outcome as parse, without the may_hold_usage shortcut.
  LineResult parse_unfiltered(std::string_view line, RecordKeySet* seen);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarsmith
