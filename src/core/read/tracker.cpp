#include "core/read/tracker.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/read/line_reader.h"
#include "core/read/log_places.h"
#include "core/read/log_scan.h"

namespace quarsmith {

// The parser gets the reader's own view of a line, not a padded copy, so the reader has to provide
// at least this much padding.
static_assert(LineReader::PADDING >= LINE_PADDING);

std::string TrackingStats::summary() const {
  return fmt::format("📊 Processed {} files, loaded {} entries ({} duplicates filtered)",
                     files_processed, entries_loaded, duplicates_found);
}

// The state of one pass: where it stands in the file list and in the file.
struct EntryStream::Pass {
  Pass(TokenTracker& owner, std::optional<Instant> from, std::optional<Instant> to)
      : tracker(&owner), since(from), until(to) {}

  TokenTracker* tracker;
  std::optional<Instant> since;
  std::optional<Instant> until;
  bool started = false;
  bool finished = false;
  std::vector<JsonlFile> files;
  // Moved on before a file is opened, so one that fails is not tried again.
  std::size_t next_file = 0;
  // Holds a value just while a file is open; EntryStream::next() takes an empty one as the signal
  // to open the next file.
  std::optional<LineReader> reader;
  std::string file_name;
  std::int64_t line_number = 0;

  void start();
  void finish();
  bool open_next_file();
  std::optional<UsageEntry> next_in_file();
  void fail_file(std::string_view error);
  bool within_bounds(const Instant& time) const {
    // Both bounds are inclusive, and a missing one leaves that side open.
    return (!since || time >= *since) && (!until || time <= *until);
  }
};

void EntryStream::Pass::start() {
  started = true;
  tracker->seen_hashes_.clear();
  tracker->stats_ = TrackingStats{};
  try {
    files = scan_jsonl_files(tracker->folders);
  } catch (...) {
    // Later calls to next() then return nothing instead of listing again, and the progress hears
    // neither a start nor a finish.
    finished = true;  // a pass whose listing failed is over
    throw;
  }
  if (ReadProgress* progress = tracker->progress()) progress->started(files.size());
}

void EntryStream::Pass::finish() {
  // Set first, so the end is reported once however often next() is called afterwards.
  finished = true;
  reader.reset();
  if (ReadProgress* progress = tracker->progress()) progress->finished(tracker->stats_);
}

bool EntryStream::Pass::open_next_file() {
  while (next_file < files.size()) {
    const JsonlFile& file = files[next_file++];
    // The time read while listing: a file that vanished since is a read
    // failure below rather than an error of the whole pass.
    if (since && file.modified.before(since->utc)) continue;
    // Counts files that then fail to open, but not those skipped by their modification time. There
    // is no such skip for `until`, since a file changed after it may still hold earlier entries.
    ++tracker->stats_.files_processed;
    file_name = file.path.filename().string();
    line_number = 0;
    try {
      reader.emplace(file.path);
      return true;
    } catch (const std::system_error& error) {
      fail_file(error.code().message());
    }
  }
  return false;
}

// Gives up one file, not the pass: entries already handed out stand, and the emptied reader sends
// next() to the following file.
void EntryStream::Pass::fail_file(std::string_view error) {
  reader.reset();
  ++tracker->stats_.errors_encountered;
  if (ReadProgress* progress = tracker->progress()) progress->file_failed(file_name, error);
}

// Returns nothing just when the file is over, read to its end or failed, and has emptied the
// reader by then. Otherwise the loop in next() would come back to the same file.
std::optional<UsageEntry> EntryStream::Pass::next_in_file() {
  TrackingStats& stats = tracker->stats_;
  for (;;) {
    std::optional<std::string_view> line;
    try {
      line = reader->next();
    } catch (const std::system_error& error) {
      fail_file(error.code().message());
      return std::nullopt;
    }
    if (!line) {
      reader.reset();
      return std::nullopt;
    }
    // Counted before the outcome is known, so numbers start at 1 and include refused and dropped
    // lines.
    ++line_number;
    // Blank lines need no test of their own: they hold no usage map and are
    // dropped like any other line without one.
    // A line past the reader's cap was not kept: a line error like any other
    // line the program refuses.
    LineResult result = reader->line_too_long()
                            ? LineResult{LineOutcome::LINE_ERROR, std::nullopt, std::nullopt}
                            : tracker->parser_.parse_padded(*line, &tracker->seen_hashes_);
    switch (result.outcome) {
      case LineOutcome::ENTRY:
        // Counted before the bounds are tested, so entries_loaded can exceed the number of entries
        // the caller receives.
        ++stats.entries_loaded;
        if (within_bounds(result.entry->timestamp)) return std::move(result.entry);
        break;
      case LineOutcome::DUPLICATE:
        ++stats.duplicates_found;
        break;
      case LineOutcome::LINE_ERROR:
        ++stats.errors_encountered;
        if (ReadProgress* progress = tracker->progress()) {
          progress->line_error(file_name, line_number);
        }
        break;
      case LineOutcome::SILENT_DROP:
        break;
      case LineOutcome::NOT_UTF8:
        // Unlike a line error, this ends the whole file; the lines after it are not read.
        fail_file(fmt::format("line {} is not valid UTF-8", line_number));
        return std::nullopt;
    }
  }
}

EntryStream::EntryStream(TokenTracker& tracker, std::optional<Instant> since,
                         std::optional<Instant> until)
    : pass_(std::make_unique<Pass>(tracker, since, until)) {}
// Defaulted here, where Pass is a complete type, as destroying it requires. A stream that was
// moved from must not be asked for entries.
EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

std::optional<UsageEntry> EntryStream::next() {
  Pass& pass = *pass_;
  if (pass.finished) return std::nullopt;
  if (!pass.started) pass.start();
  for (;;) {
    // The reader stays open between calls, so the next call goes on with the line after the last
    // entry.
    if (!pass.reader && !pass.open_next_file()) {
      pass.finish();
      return std::nullopt;
    }
    if (std::optional<UsageEntry> entry = pass.next_in_file()) return entry;
  }
}

EntryStream::iterator EntryStream::begin() {
  // Starts the pass by fetching the first entry. A second begin() does not rewind; it goes on with
  // the next unread entry.
  current_ = next();
  return iterator(this);
}

TokenTracker::TokenTracker(std::optional<std::filesystem::path> path, const Environment& env,
                           ReadProgress* progress)
    : folders(path ? std::vector<std::filesystem::path>{std::move(*path)} : find_claude_home(env)),
      progress_(progress) {}

TokenTracker::~TokenTracker() = default;
TokenTracker::TokenTracker(TokenTracker&&) noexcept = default;
TokenTracker& TokenTracker::operator=(TokenTracker&&) noexcept = default;

EntryStream TokenTracker::stream_entries(std::optional<Instant> since,
                                         std::optional<Instant> until) {
  return EntryStream(*this, since, until);
}

// Runs a whole pass and keeps its entries in memory, in the order of the file list and of the
// lines within each file. An exception from the listing reaches the caller.
std::vector<UsageEntry> TokenTracker::load_all_entries(std::optional<Instant> since,
                                                       std::optional<Instant> until) {
  std::vector<UsageEntry> entries;
  EntryStream stream = stream_entries(since, until);
  while (std::optional<UsageEntry> entry = stream.next()) entries.push_back(std::move(*entry));
  return entries;
}

}  // namespace quarsmith
