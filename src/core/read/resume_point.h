#pragma once

// A resume point: where the reading of one log file goes on, and what tells
// that the file still begins with the bytes read before it.

#include <cstdint>

#include "core/read/record_key.h"
#include "utils/paths.h"

namespace quarsmith {

/// Where reading a log file goes on, and what tells whether the bytes before
/// that point are still the ones read: what a file's memory and a summary's
/// record of the file share.
struct ResumePoint {
  /// Bytes compared at the start and before resume_offset when a file grew.
  static constexpr std::uint64_t CHECK_BYTES = 4096;

  /// The file as it was opened; `size` is the bytes actually read. All zero
  /// after a failure of the file system, so that the file is read again.
  FileIdentity identity;
  /// Where reading goes on: the start of an unfinished last line (no line
  /// end yet, or a carriage return that a line feed may still join), else
  /// the end of what was read.
  std::uint64_t resume_offset = 0;
  /// Lines before resume_offset.
  std::int64_t resume_line = 0;
  /// MD5 of the first min(CHECK_BYTES, resume_offset) bytes.
  RecordKey head_check{};
  /// MD5 of the min(CHECK_BYTES, resume_offset) bytes before resume_offset.
  RecordKey tail_check{};

  friend bool operator==(const ResumePoint&, const ResumePoint&) = default;
};

}  // namespace quarsmith
