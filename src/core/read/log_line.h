#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/read/record_key.h"
#include "models/usage.h"

namespace quarsmith {

/// What became of one log line.
enum class LineOutcome {
  ENTRY,        ///< a usage entry was built
  SILENT_DROP,  ///< no entry, no counter changes
  DUPLICATE,    ///< its record key was met before
  LINE_ERROR,   ///< no entry; counted and warned about
  NOT_UTF8,     ///< bytes that are not UTF-8: the file cannot be read as text
};

/// The outcome of one line, with its entry when there is one.
struct LineResult {
  LineOutcome outcome = LineOutcome::SILENT_DROP;
  std::optional<UsageEntry> entry;  ///< set exactly when outcome is ENTRY
  /// The line's record key, set whenever the line got as far as building one.
  /// With it a line's outcome can be replayed against another key set.
  std::optional<RecordKey> key;
  /// With an entry, what the reports read beside it.
  ResponseDetails details = {};
};

/// The largest token count a line may give (10^12). Larger or negative counts
/// make the line a line error, so sums of counts cannot overflow.
inline constexpr std::int64_t MAX_TOKEN_COUNT = 1'000'000'000'000;

/// The largest cost in US dollars a line may state (10^6). A negative or
/// larger cost makes the line a line error, so sums of costs stay finite.
inline constexpr double MAX_COST_USD = 1'000'000.0;

/// Readable bytes that must follow a line handed to parse_padded.
inline constexpr std::size_t LINE_PADDING = 64;

/// The response key of a line with response id `id` and request id
/// `request` (either may be empty, as if absent): the MD5 digest of the two
/// with what kind of key they make, so that an id alone never meets a
/// request id alone; all zero when both are empty. `md5` is the hasher to
/// use.
RecordKey response_key(std::string_view id, std::string_view request, Md5& md5);

/// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

/// Turns log lines into usage entries. Keeps its decoding buffers between
/// lines, so one parser should serve a whole pass.
///
/// `seen` is the set of record keys met so far: a line whose key is in it is
/// a DUPLICATE, otherwise its key is added before the rest of the line is
/// read. With `seen` null no key is recorded and no line is a duplicate.
/// A line that is not valid UTF-8 is NOT_UTF8, whatever else it holds.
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
  /// Same outcome as parse, without the shortcut that spares lines holding
  /// no member "usage" the full decode.
  LineResult parse_unfiltered(std::string_view line, RecordKeySet* seen);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarsmith
