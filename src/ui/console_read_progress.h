#pragma once

// A reading pass's progress as the export's user sees it on the console.

#include "core/read/read_progress.h"
#include "ui/console.h"

namespace quarsmith {

/// A reading pass's progress as the user sees it: a header with the number
/// of files, a warning per refused line, an error per failed file and the
/// summary, printed on `console`. Names from the file system are escaped, so
/// neither markup nor control characters in them reach the terminal.
class ConsoleReadProgress final : public ReadProgress {
 public:
  explicit ConsoleReadProgress(Console& console) : console_(console) {}

  void started(std::size_t file_count) override;
  void line_error(std::string_view file_name, std::int64_t line_number) override;
  void file_failed(std::string_view file_name, std::string_view reason) override;
  void finished(const TrackingStats& stats) override;

 private:
  Console& console_;
};

}  // namespace quarsmith
