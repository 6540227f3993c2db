#pragma once

// A reading pass's progress recorded as lines of text, to compare passes.

#include <fmt/format.h>

#include <string>

#include "core/read/read_progress.h"
#include "core/read/tracker.h"

namespace quarsmith::testing {

/// A reading pass's progress reports as lines of text, to compare passes.
class RecordedProgress final : public ReadProgress {
 public:
  void started(std::size_t count) override { text += fmt::format("found {}\n", count); }
  void line_error(std::string_view file, std::int64_t line) override {
    text += fmt::format("line error {}:{}\n", file, line);
  }
  void file_failed(std::string_view file, std::string_view reason) override {
    text += fmt::format("failed {}: {}\n", file, reason);
  }
  void finished(const TrackingStats& stats) override { text += stats.summary() + "\n"; }

  // Nothing here clears it between passes, so a second pass adds to the first.
  std::string text;
};

}  // namespace quarsmith::testing
