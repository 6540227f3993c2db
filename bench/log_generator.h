#pragma once

// Generated log folders of a given size, for benchmarks and demos.

#include <cstdint>
#include <filesystem>

#include "models/instant.h"

namespace quarsmith::bench {

/// Shape of a generated log folder.
struct LogGeneratorOptions {
  std::uint64_t total_bytes = 64ull << 20;  ///< stop after about this much
  std::uint64_t seed = 42;
  UtcTime end{};                                ///< last timestamp written
  std::chrono::hours span{24 * 30};             ///< timestamps spread over this much before `end`
  std::uint64_t max_file_bytes = 256ull << 20;  ///< a conversation file grows to at most this
  /// A typical conversation file's size (files vary from 1/20 of it to six
  /// times it); 0 is a 24th of `total_bytes`, at least 1 MiB.
  std::uint64_t file_bytes = 0;
};

/// What was written.
struct GeneratedLogs {
  std::uint64_t files = 0;
  std::uint64_t lines = 0;
  std::uint64_t usage_lines = 0;       ///< lines that carry a usage map
  std::uint64_t distinct_records = 0;  ///< usage records after dropping repeats
  std::uint64_t bytes = 0;
  std::uint64_t responses = 0;  ///< assistant messages, each logged as one or more lines
};

/// Writes a deterministic folder of assistant-style JSONL logs below `dir`:
/// project directories with conversation files; most bytes are user prompts
/// and tool results of a few KB to tens of KB; each assistant message is
/// logged once per content block, each block line with its own time (a record
/// of its own) and the lines before the last with a partial output count;
/// resumed conversations repeat earlier lines unchanged in a new
/// file (duplicates). Sizes, block counts and escape density follow real logs.
/// File modification times are set to each file's last timestamp.
GeneratedLogs generate_logs(const std::filesystem::path& dir, const LogGeneratorOptions& options);

}  // namespace quarsmith::bench
