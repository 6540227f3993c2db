// A whole log file on arbitrary bytes: the chunked line reader must split it
// like a plain reference at any chunk size, and a reading pass through the
// tracker must end with the counters, entries and warnings that reading those
// lines one by one gives. Sanitizers catch the rest.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/read/line_reader.h"
#include "core/read/tracker.h"
#include "doubles/map_environment.h"
#include "fuzz_support.h"
#include "ui/console.h"
#include "ui/console_read_progress.h"

namespace {

namespace fs = std::filesystem;
using quarsmith::LineOutcome;
using quarsmith::LineResult;
using quarsmith::fuzz::require;

// One directory for the whole run, holding the one log file of each input.
const fs::path& log_dir() {
  static const quarsmith::fuzz::ScratchDir dir("quarsmith-fuzz");
  return dir.path();
}

// The file's lines as the reader must give them: a leading UTF-8 byte-order
// mark belongs to no line.
std::vector<std::string_view> file_lines(std::string_view content) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  return quarsmith::fuzz::split_lines(content);
}

void check_line_reader(const fs::path& file, std::string_view content, std::size_t chunk) {
  quarsmith::LineReader reader(file, chunk);
  const std::vector<std::string_view> expected = file_lines(content);
  std::size_t index = 0;
  while (const auto line = reader.next()) {
    require(index < expected.size() && *line == expected[index], "line reader splits as plainly");
    ++index;
  }
  require(index == expected.size(), "line reader line count");
}

// The pass as reading the plainly split lines one by one gives it.
struct Expected {
  quarsmith::TrackingStats stats;
  std::vector<LineResult> entries;
  std::string warnings;
};

Expected expected_pass(std::string_view content) {
  Expected expected;
  expected.stats.files_processed = 1;
  quarsmith::LogLineParser parser;
  quarsmith::RecordKeySet seen;
  std::int64_t number = 0;
  for (const std::string_view line : file_lines(content)) {
    ++number;
    LineResult result = parser.parse_unfiltered(line, &seen);
    switch (result.outcome) {
      case LineOutcome::ENTRY:
        ++expected.stats.entries_loaded;
        expected.entries.push_back(std::move(result));
        break;
      case LineOutcome::DUPLICATE:
        ++expected.stats.duplicates_found;
        break;
      case LineOutcome::LINE_ERROR:
        ++expected.stats.errors_encountered;
        expected.warnings += "⚠️  Error in log.jsonl:" + std::to_string(number) + "\n";
        break;
      case LineOutcome::SILENT_DROP:
        break;
      case LineOutcome::NOT_UTF8:
        ++expected.stats.errors_encountered;
        expected.warnings +=
            "❌ Failed to read log.jsonl: line " + std::to_string(number) + " is not valid UTF-8\n";
        return expected;
    }
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  // Small read chunks of a size that varies with the input, so short inputs
  // cross chunk boundaries too.
  const std::size_t chunk = 1 + (size + (size > 0 ? data[size / 2] : 0)) % 64;
  const fs::path file = log_dir() / "log.jsonl";
  // A new file each time: rewriting a truncated one makes some file systems
  // flush it to disk on close.
  fs::remove(file);
  std::ofstream(file, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));

  check_line_reader(file, content, chunk);

  std::ostringstream output;
  std::istringstream input;
  quarsmith::Console console(output, input, false);
  const quarsmith::MapEnvironment env;
  quarsmith::ConsoleReadProgress progress(console);
  quarsmith::TokenTracker tracker(log_dir(), env, &progress);
  const std::vector<quarsmith::UsageEntry> entries = tracker.load_all_entries();

  const Expected expected = expected_pass(content);
  require(tracker.stats() == expected.stats, "counters");
  require(entries.size() == expected.entries.size(), "entry count");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    require(quarsmith::fuzz::same_result(LineResult{LineOutcome::ENTRY, entries[i], std::nullopt},
                                         expected.entries[i]),
            "entries");
  }
  const std::string header = "\n🐺 Quarsmith Token Tracker\n📁 Found 1 data files\n\n";
  require(output.str() == header + expected.warnings + "\n" + expected.stats.summary() + "\n",
          "progress output");
  return 0;
}
