#include "core/read/incremental_reader.h"

#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/read/line_reader.h"
#include "core/read/log_scan.h"
#include "utils/parallel.h"

namespace quarsmith {

namespace {

// The `count` bytes at `offset` of the open file, short only at its end.
std::string read_at(int descriptor, std::uint64_t offset, std::uint64_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    // pread leaves the descriptor's own offset alone, which LineReader relies on for its next
    // read. It may return fewer bytes than asked, hence the loop.
    const ssize_t got =
        ::pread(descriptor, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category());
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

struct Checks {
  RecordKey head;
  RecordKey tail;
};

// Digests the first and the last CHECK_BYTES of the first `end` bytes. If `end` is no larger than
// CHECK_BYTES, both cover the same bytes.
Checks checks_of(int descriptor, std::uint64_t end, Md5& md5) {
  const std::uint64_t count = std::min(FileMemory::CHECK_BYTES, end);
  return {md5.digest(read_at(descriptor, 0, count)),
          md5.digest(read_at(descriptor, end - count, count))};
}

// A file that only grew: the same file, larger than what was read, and the
// bytes at its start and before the resume point as they were.
bool only_grew(const FileMemory& previous, const FileIdentity& now, int descriptor, Md5& md5) {
  // A changed file that is not larger was rewritten or cut, so it has to be read from the start.
  if (previous.failed || !previous.identity.same_file(now) || now.size <= previous.identity.size) {
    return false;
  }
  const Checks checks = checks_of(descriptor, previous.resume_offset, md5);
  return checks.head == previous.head_check && checks.tail == previous.tail_check;
}

// Whether the line just handed out ended with a line feed (alone or after a
// carriage return). A carriage return alone may still be joined by a line
// feed that is not written yet. The line end follows the line in the
// reader's buffer.
bool ends_for_good(std::string_view line, std::uint64_t start, std::uint64_t next_start) {
  // For "ab" starting at 10 with the next line at 14, 14 - 10 - 2 leaves 2: a CR LF. A result of 0
  // means that the file ended without a line end.
  const std::uint64_t end_length = next_start - start - line.size();
  return end_length == 2 || (end_length == 1 && line.data()[line.size()] == '\n');
}

// Kind for a line that has a record key. KEYED_DROP is remembered although it yields nothing,
// because its key still makes a later line with the same key a duplicate.
LineMemory::Kind keyed_kind(LineOutcome outcome) {
  switch (outcome) {
    case LineOutcome::ENTRY:
      return LineMemory::Kind::ENTRY;
    case LineOutcome::LINE_ERROR:
      return LineMemory::Kind::KEYED_ERROR;
    default:
      return LineMemory::Kind::KEYED_DROP;
  }
}

void read_lines(LineReader& reader, FileMemory& memory, std::int64_t line_number,
                LogLineParser& parser) {
  std::uint64_t start = reader.position();
  bool finished = true;
  std::uint64_t last_start = start;
  std::size_t lines_before_last = memory.lines.size();
  std::size_t entries_before_last = memory.entries.size();
  while (const std::optional<std::string_view> line = reader.next()) {
    ++line_number;
    last_start = start;
    lines_before_last = memory.lines.size();
    entries_before_last = memory.entries.size();
    start = reader.position();
    finished = ends_for_good(*line, last_start, start);
    // A line past the reader's cap was not kept, and an unfinished one is
    // read again from its start when the file grows, as a fresh pass would.
    LineResult result = reader.line_too_long()
                            ? LineResult{LineOutcome::LINE_ERROR, std::nullopt, std::nullopt}
                            : parser.parse_padded(*line, nullptr);
    if (result.outcome == LineOutcome::NOT_UTF8) {
      memory.failed = true;
      memory.failure = fmt::format("line {} is not valid UTF-8", line_number);
      return;
    }
    if (result.key) {
      memory.lines.push_back({*result.key, keyed_kind(result.outcome), line_number});
      if (result.entry) {
        memory.entries.push_back(std::move(*result.entry));
        memory.details.push_back(std::move(result.details));
      }
    } else if (result.outcome == LineOutcome::LINE_ERROR) {
      memory.lines.push_back({RecordKey{}, LineMemory::Kind::LINE_ERROR, line_number});
    }
  }
  memory.identity.size = start;
  if (finished) {
    memory.resume_offset = start;
    memory.resume_line = line_number;
    memory.finished_lines = memory.lines.size();
    memory.finished_entries = memory.entries.size();
  } else {
    memory.resume_offset = last_start;
    memory.resume_line = line_number - 1;
    memory.finished_lines = lines_before_last;
    memory.finished_entries = entries_before_last;
  }
}

// Below this many bytes a thread more costs more than it saves.
constexpr std::uint64_t kBytesPerThread = 4ull << 20;
// The same for the lines whose repeats are decided.
constexpr std::size_t kLinesPerThread = std::size_t{64} << 10;
// The same for the entries taken out of the files.
constexpr std::size_t kEntriesPerTakeThread = std::size_t{32} << 10;

}  // namespace

void IncrementalReader::read_one(FileRead& read, LogLineParser& parser, Md5& md5) {
  *read.memory =
      read_file_memory(*read.file, read.added ? nullptr : read.memory, read.resumed, parser, md5);
}

IncrementalReader::IncrementalReader(std::vector<std::filesystem::path> folders,
                                     ReadProgress* progress)
    : folders_(std::move(folders)), progress_(progress) {}

const FileMemory* IncrementalReader::memory_of(const std::filesystem::path& path) const {
  const auto it = files_.find(path.string());
  return it == files_.end() ? nullptr : &it->second.memory;
}

void IncrementalReader::restore(std::vector<std::pair<std::string, FileMemory>>&& memories) {
  keep_out_of_bounds_ = true;
  slots_by_place_.clear();
  for (auto& [path, memory] : memories) files_[std::move(path)].memory = std::move(memory);
}

// The pointers lead into files_, so they hold only until the next read() or restore().
std::vector<std::pair<std::string, const FileMemory*>> IncrementalReader::memories() const {
  std::vector<std::pair<std::string, const FileMemory*>> memories;
  memories.reserve(files_.size());
  for (const auto& [path, slot] : files_) memories.emplace_back(path, &slot.memory);
  return memories;
}

std::vector<std::pair<const std::string*, const FileMemory*>> IncrementalReader::pass_files()
    const {
  std::vector<std::pair<const std::string*, const FileMemory*>> files;
  files.reserve(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) files.emplace_back(order_paths_[i], order_[i]);
  return files;
}

std::vector<UsageEntry> IncrementalReader::entries() const {
  std::vector<UsageEntry> copies;
  copies.reserve(delivered_.size());
  for (const UsageEntry* entry : delivered_) copies.push_back(*entry);
  return copies;
}

void IncrementalReader::thin_memories(const FileSink& sink) {
  for (auto& [path, slot] : files_) sink(path, slot.memory);
  // Let go of on the heaps of the threads that read them, and given back.
  ::malloc_trim(0);
}

void IncrementalReader::forget_keys() {
  seen_.clear();
  // Whatever comes next cannot tell a new line's key from a known one.
  valid_ = false;
}

EntryChunks IncrementalReader::take_entries() {
  forget_keys();
  // File by file: a file's entries vector itself leaves the memory, held
  // back ones (repeats, out of bounds) taken out in place, and the rest of
  // the memory is let go, so that the entries are never held twice. Files
  // are independent here, so their entries are taken on the usable cores.
  std::vector<std::size_t> firsts(order_.size());
  // A file listed twice is one memory: its first place takes its entries
  // (the later ones deliver none, their records all met before).
  std::vector<bool> first_place(order_.size());
  std::unordered_set<const FileMemory*> met;
  met.reserve(order_.size());
  std::size_t next = 0;
  for (std::size_t file = 0; file < order_.size(); ++file) {
    firsts[file] = next;
    next += delivered_counts_[file];
    first_place[file] = met.insert(order_[file]).second;
  }
  std::vector<std::vector<UsageEntry>> per_file(order_.size());
  const std::size_t threads = pass_threads(threads_, delivered_.size(), kEntriesPerTakeThread);
  parallel_ranges(order_.size(), 1, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t file = begin; file < end; ++file) {
      if (!first_place[file]) continue;
      std::vector<UsageEntry>& entries = const_cast<FileMemory*>(order_[file])->entries;
      const std::size_t count = delivered_counts_[file];
      if (count != entries.size()) {
        // Delivered ones keep their order, and none lies before its place.
        for (std::size_t i = 0; i < count; ++i) {
          const auto index =
              static_cast<std::size_t>(delivered_[firsts[file] + i] - entries.data());
          if (index != i) entries[i] = std::move(entries[index]);
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(count), entries.end());
        entries.shrink_to_fit();
      }
      per_file[file] = std::move(entries);
      std::vector<UsageEntry>().swap(entries);
    }
  });
  EntryChunks taken;
  taken.reserve(order_.size());
  for (std::size_t file = 0; file < order_.size(); ++file) {
    if (!per_file[file].empty()) taken.push_back(std::move(per_file[file]));
    // The details share their texts with other files': let go of on this
    // thread alone, so that no two threads count down the same texts.
    auto* memory = const_cast<FileMemory*>(order_[file]);
    std::vector<LineMemory>().swap(memory->lines);
    std::vector<ResponseDetails>().swap(memory->details);
  }
  delivered_.clear();
  delivered_counts_.clear();
  delivered_earliest_.clear();
  order_.clear();
  order_paths_.clear();
  slots_by_place_.clear();
  files_.clear();
  valid_ = false;
  delta_.reset();
  ++generation_;
  // The memories lay in many small blocks, on as many heaps as the pass had
  // threads; what comes next (sessions) is better served by fresh pages
  // than by keeping those resident beside it.
  ::malloc_trim(0);
  return taken;
}

bool IncrementalReader::read(std::optional<Instant> since) {
  std::vector<std::filesystem::path> unreadable;
  const std::vector<JsonlFile> listed = scan_jsonl_files(folders_, 5, &unreadable);
  return read_listed(since, listed, unreadable, 0, 0);
}

bool IncrementalReader::read(std::optional<Instant> since, const LogListing& listing) {
  return read_listed(since, listing.files, listing.unreadable, listing.generation,
                     listing.paths_generation);
}

bool IncrementalReader::same_listing(const std::optional<Instant>& since,
                                     const std::vector<JsonlFile>& listed,
                                     std::uint64_t generation) const {
  if (generation == 0 || generation != listing_generation_) return false;
  if (since.has_value() != since_.has_value() || (since && *since < *since_)) return false;
  // Newest first, so the files within the bound are the first of the list:
  // as many as the last pass had, unless the last of them fell behind.
  const std::size_t within = order_.size();
  if (since && within > 0 && listed[within - 1].modified.before(since->utc)) return false;
  // A file that could not be opened or read is tried again, as a pass of its
  // own would: its memory matches no file.
  return std::none_of(order_.begin(), order_.end(), [](const FileMemory* memory) {
    return memory->failed && memory->identity == FileIdentity{};
  });
}

bool IncrementalReader::read_listed(std::optional<Instant> since,
                                    const std::vector<JsonlFile>& listed,
                                    const std::vector<std::filesystem::path>& unreadable,
                                    std::uint64_t generation, std::uint64_t paths_generation) {
  const bool was_valid = std::exchange(valid_, false);
  delta_.reset();
  if (was_valid && same_listing(since, listed, generation)) {
    // Same files, nothing to read: only the bound moved.
    const bool same_entries = !since || !earliest_delivered_ || *earliest_delivered_ >= since->utc;
    since_ = since;
    if (!same_entries && !extend({}, since)) {
      if (progress_ != nullptr) progress_->started(listed.size());
      replay(order_, since);
      if (progress_ != nullptr) progress_->finished(stats_);
    }
    valid_ = true;
    return !same_entries;
  }
  listing_generation_ = generation;
  unreadable_ = unreadable;
  ++pass_;
  std::vector<const FileMemory*> order;
  std::vector<const std::string*> order_paths;
  std::vector<FileRead> reads;
  // Where the paths are those of the last pass, its slots are found by place.
  using Place = std::pair<Slot*, const std::string*>;
  const bool places_known = paths_generation != 0 && paths_generation == paths_generation_ &&
                            slots_by_place_.size() == listed.size();
  std::vector<Place> places(listed.size(), Place{nullptr, nullptr});
  order.reserve(order_.size());
  order_paths.reserve(order_.size());
  for (std::size_t at = 0; at < listed.size(); ++at) {
    const JsonlFile& file = listed[at];
    Place place = places_known ? slots_by_place_[at] : Place{nullptr, nullptr};
    if (since && file.modified.before(since->utc)) {
      if (keep_out_of_bounds_) {
        if (place.first == nullptr) {
          const auto kept = files_.find(file.path.string());
          if (kept != files_.end()) place = {&kept->second, &kept->first};
        }
        if (place.first != nullptr) {
          place.first->pass = pass_;
          places[at] = place;
        }
      }
      continue;
    }
    bool added = false;
    if (place.first == nullptr) {
      const auto [it, inserted] = files_.try_emplace(file.path.string());
      place = {&it->second, &it->first};
      added = inserted;
    }
    Slot& slot = *place.first;
    // A file listed twice is read once.
    if (slot.pass != pass_ && (added || slot.memory.identity != file.identity)) {
      FileRead read{&file, &slot.memory, added, std::nullopt};
      read.path = place.second;
      if (!added && was_valid) read.growth = growth_base(slot.memory);
      reads.push_back(std::move(read));
    }
    slot.pass = pass_;
    order.push_back(&slot.memory);
    order_paths.push_back(place.second);
    places[at] = place;
  }
  read_files(reads);
  const bool any_read = !reads.empty();
  // What a sink let go of, and the reading threads' buffers, lie free on as
  // many heaps as there were threads: given back before the pass decides on
  // the repeats, whose key set is the largest thing it makes.
  if (sink_ && any_read) ::malloc_trim(0);
  bool only_growth = was_valid;
  std::vector<Growth> growths;
  for (FileRead& read : reads) {
    ++generation_;
    if (only_growth && read.growth && read.resumed && !read.memory->failed) {
      growths.push_back(std::move(*read.growth));
    } else {
      only_growth = false;
    }
  }
  // Files that vanished or fell out of the bounds are forgotten.
  if (std::erase_if(files_, [&](const auto& item) { return item.second.pass != pass_; }) > 0) {
    ++generation_;
  }
  slots_by_place_ = std::move(places);
  paths_generation_ = paths_generation;

  // Entries only leave as `since` moves on: the earliest delivered one tells.
  const bool same_files = was_valid && order == order_ &&
                          (since.has_value() == since_.has_value()) &&
                          (!since || *since >= *since_);
  const bool same_entries = same_files && !any_read &&
                            (!since || !earliest_delivered_ || *earliest_delivered_ >= since->utc);
  order_ = std::move(order);
  order_paths_ = std::move(order_paths);
  since_ = since;
  if (!same_entries && !(same_files && only_growth && extend(growths, since))) {
    if (progress_ != nullptr) progress_->started(listed.size());
    replay(order_, since);
    if (progress_ != nullptr) progress_->finished(stats_);
  }
  valid_ = true;
  return !same_entries;
}

void IncrementalReader::read_files(std::vector<FileRead>& reads) {
  std::uint64_t bytes = 0;
  for (const FileRead& read : reads) bytes += read.file->identity.size;
  const std::size_t threads =
      std::min(pass_threads(threads_, bytes, kBytesPerThread), reads.size());
  if (threads <= 1) {
    for (FileRead& read : reads) read_and_sink(read, parser_, md5_);
    return;
  }
  // Largest first, so that no thread is left with a large file at the end;
  // each file lands in its own slot, whatever thread read it.
  std::vector<FileRead*> queue;
  queue.reserve(reads.size());
  for (FileRead& read : reads) queue.push_back(&read);
  std::stable_sort(queue.begin(), queue.end(), [](const FileRead* a, const FileRead* b) {
    return a->file->identity.size > b->file->identity.size;
  });
  std::atomic<std::size_t> next{0};
  parallel_ranges(threads, 1, threads, [&](std::size_t, std::size_t) {
    LogLineParser parser;
    Md5 md5;
    for (std::size_t i = next++; i < queue.size(); i = next++) {
      read_and_sink(*queue[i], parser, md5);
    }
  });
}

void IncrementalReader::read_and_sink(FileRead& read, LogLineParser& parser, Md5& md5) const {
  read_one(read, parser, md5);
  if (sink_) sink_(*read.path, *read.memory);
}

// Notes where a file stood in the previous pass and which of its entries were delivered, so that
// extend() can add to it. Gives nothing if the file cannot be built upon.
std::optional<IncrementalReader::Growth> IncrementalReader::growth_base(
    const FileMemory& memory) const {
  // An unfinished last line is read again, so the previous pass decided on
  // a line that is gone now.
  if (memory.failed || memory.lines.size() != memory.finished_lines ||
      memory.entries.size() != memory.finished_entries) {
    return std::nullopt;
  }
  // A file that was remembered but outside the bounds has no place in the previous order, so there
  // is nothing to extend.
  const auto found = std::find(order_.begin(), order_.end(), &memory);
  if (found == order_.end()) return std::nullopt;
  Growth growth;
  growth.position = static_cast<std::size_t>(found - order_.begin());
  growth.first_line = memory.lines.size();
  growth.first_entry = memory.entries.size();
  std::size_t begin = 0;
  // Skips the groups of the files before it: with counts 3, 2 and 4, the file at position 2 owns
  // delivered_[5] to delivered_[8].
  for (std::size_t i = 0; i < growth.position; ++i) begin += delivered_counts_[i];
  // Indices, as the entries may move when the file's entries grow.
  const std::size_t count = delivered_counts_[growth.position];
  growth.delivered.reserve(count);
  for (std::size_t i = begin; i < begin + count; ++i) {
    growth.delivered.push_back(static_cast<std::size_t>(delivered_[i] - memory.entries.data()));
  }
  return growth;
}

bool IncrementalReader::extend(const std::vector<Growth>& growths,
                               const std::optional<Instant>& since) {
  // New lines whose keys were never met are first wherever they stand and
  // change no decision on the known lines; a repeated key needs the replay.
  TrackingStats stats = stats_;
  EntryDelta delta;
  std::vector<std::size_t> added_per_growth;
  for (const Growth& growth : growths) {
    const FileMemory& file = *order_[growth.position];
    const std::size_t added_before = delta.added.size();
    std::size_t next_entry = growth.first_entry;
    for (std::size_t i = growth.first_line; i < file.lines.size(); ++i) {
      const LineMemory& line = file.lines[i];
      if (line.kind == LineMemory::Kind::LINE_ERROR) {
        ++stats.errors_encountered;
        continue;
      }
      if (!seen_.insert(line.key)) return false;
      if (line.kind == LineMemory::Kind::KEYED_ERROR) {
        ++stats.errors_encountered;
      } else if (line.kind == LineMemory::Kind::ENTRY) {
        const UsageEntry& entry = file.entries[next_entry++];
        ++stats.entries_loaded;
        if (!since || entry.timestamp >= *since) delta.added.push_back(&entry);
      }
    }
    added_per_growth.push_back(delta.added.size() - added_before);
  }

  delta.dropped = since && earliest_delivered_ && *earliest_delivered_ < since->utc;
  const auto kept = [&](const UsageEntry* entry) {
    return !delta.dropped || entry->timestamp >= *since;
  };
  std::vector<const UsageEntry*> delivered;
  delivered.reserve(delivered_.size() + delta.added.size());
  std::vector<std::size_t> counts(order_.size());
  std::vector<UtcTime> earliest(order_.size(), UtcTime::max());
  // The earliest of the entries from `from` on, for the file `file`.
  const auto note_earliest = [&](std::size_t file, std::size_t from) {
    for (std::size_t i = from; i < delivered.size(); ++i) {
      earliest[file] = std::min(earliest[file], delivered[i]->timestamp.utc);
    }
  };
  std::size_t begin = 0;
  std::size_t next_growth = 0;
  std::size_t next_added = 0;
  for (std::size_t file = 0; file < order_.size(); ++file) {
    const std::size_t before = delivered.size();
    const auto first = delivered_.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = first + static_cast<std::ptrdiff_t>(delivered_counts_[file]);
    if (next_growth < growths.size() && growths[next_growth].position == file) {
      const std::vector<UsageEntry>& entries = order_[file]->entries;
      for (const std::size_t index : growths[next_growth].delivered) {
        if (kept(&entries[index])) delivered.push_back(&entries[index]);
      }
      const std::size_t added = added_per_growth[next_growth++];
      delivered.insert(delivered.end(),
                       delta.added.begin() + static_cast<std::ptrdiff_t>(next_added),
                       delta.added.begin() + static_cast<std::ptrdiff_t>(next_added + added));
      next_added += added;
      note_earliest(file, before);
    } else if (!delta.dropped || !(delivered_earliest_[file] < since->utc)) {
      delivered.insert(delivered.end(), first, last);
      earliest[file] = delivered_earliest_[file];
    } else {
      std::copy_if(first, last, std::back_inserter(delivered), kept);
      note_earliest(file, before);
    }
    begin += delivered_counts_[file];
    counts[file] = delivered.size() - before;
  }

  earliest_delivered_.reset();
  for (const UtcTime time : earliest) {
    if (time != UtcTime::max() && (!earliest_delivered_ || time < *earliest_delivered_)) {
      earliest_delivered_ = time;
    }
  }
  stats_ = stats;
  delivered_ = std::move(delivered);
  delivered_counts_ = std::move(counts);
  delivered_earliest_ = std::move(earliest);
  delta_ = std::move(delta);
  return true;
}

void IncrementalReader::replay(const std::vector<const FileMemory*>& files,
                               const std::optional<Instant>& since) {
  stats_ = TrackingStats{};
  seen_.reset();
  std::size_t lines = 0;
  for (const FileMemory* file : files) lines += file->lines.size();
  seen_.reserve(lines);
  const std::vector<std::uint8_t> firsts = first_meetings(files, lines);
  std::size_t next_line = 0;
  delivered_.clear();
  // Sized once: a grown list is held twice while it moves.
  std::size_t entries = 0;
  for (const FileMemory* file : files) entries += file->entries.size();
  delivered_.reserve(entries);
  delivered_counts_.clear();
  delivered_earliest_.clear();
  earliest_delivered_.reset();
  for (std::size_t index = 0; index < files.size(); ++index) {
    const FileMemory* file = files[index];
    ++stats_.files_processed;
    const std::size_t delivered_before = delivered_.size();
    std::size_t next_entry = 0;
    for (const LineMemory& line : file->lines) {
      const std::size_t at = next_line++;
      if (line.kind == LineMemory::Kind::LINE_ERROR) {
        ++stats_.errors_encountered;
        if (progress_ != nullptr) report(*file, *order_paths_[index], &line);
        continue;
      }
      const bool first = firsts[at] != 0;
      const UsageEntry* entry =
          line.kind == LineMemory::Kind::ENTRY ? &file->entries[next_entry++] : nullptr;
      if (!first) {
        ++stats_.duplicates_found;
      } else if (line.kind == LineMemory::Kind::KEYED_ERROR) {
        ++stats_.errors_encountered;
        if (progress_ != nullptr) report(*file, *order_paths_[index], &line);
      } else if (entry != nullptr) {
        ++stats_.entries_loaded;
        if (!since || entry->timestamp >= *since) {
          delivered_.push_back(entry);
          if (!earliest_delivered_ || entry->timestamp.utc < *earliest_delivered_) {
            earliest_delivered_ = entry->timestamp.utc;
          }
        }
      }
    }
    if (file->failed) {
      ++stats_.errors_encountered;
      if (progress_ != nullptr) report(*file, *order_paths_[index], nullptr);
    }
    delivered_counts_.push_back(delivered_.size() - delivered_before);
    UtcTime earliest = UtcTime::max();
    for (std::size_t i = delivered_before; i < delivered_.size(); ++i) {
      earliest = std::min(earliest, delivered_[i]->timestamp.utc);
    }
    delivered_earliest_.push_back(earliest);
  }
}

std::vector<std::uint8_t> IncrementalReader::first_meetings(
    const std::vector<const FileMemory*>& files, std::size_t lines) {
  std::vector<std::uint8_t> firsts(lines, 0);
  const std::size_t threads = pass_threads(threads_, lines, kLinesPerThread);
  // Each part of the keys in reading order on its own: a key's first
  // meeting depends on its own earlier meetings alone.
  parallel_ranges(ShardedKeySet::SHARDS, 1, threads, [&](std::size_t begin, std::size_t end) {
    std::size_t at = 0;
    for (const FileMemory* file : files) {
      for (const LineMemory& line : file->lines) {
        const std::size_t shard = ShardedKeySet::shard_of(line.key);
        if (line.kind != LineMemory::Kind::LINE_ERROR && shard >= begin && shard < end) {
          firsts[at] = seen_.shard(shard).insert(line.key) ? 1 : 0;
        }
        ++at;
      }
    }
  });
  return firsts;
}

// A null `line` means that the file itself failed. Callers check progress_ first, as it is used
// here without a test.
void IncrementalReader::report(const FileMemory& file, const std::string& path,
                               const LineMemory* line) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (line != nullptr) {
    progress_->line_error(name, line->line_number);
  } else {
    progress_->file_failed(name, file.failure);
  }
}

FileMemory read_file_memory(const JsonlFile& file, FileMemory* previous, bool& resumed,
                            LogLineParser& parser, Md5& md5) {
  FileMemory memory;
  resumed = false;
  try {
    LineReader reader(file.path);
    const int descriptor = reader.descriptor();
    // Taken from the open file, so that a swap after the listing cannot
    // pass for the file that was listed.
    const FileIdentity opened = identity_of_descriptor(descriptor);
    std::int64_t line_number = 0;
    if (previous != nullptr && only_grew(*previous, opened, descriptor, md5)) {
      memory = std::move(*previous);
      memory.lines.resize(memory.finished_lines);
      memory.entries.resize(memory.finished_entries);
      memory.details.resize(memory.finished_entries);
      reader.seek(memory.resume_offset);
      line_number = memory.resume_line;
      resumed = true;
    }
    memory.identity = opened;
    memory.failed = false;
    memory.failure.clear();
    read_lines(reader, memory, line_number, parser);
    // A pass holds every file's lines and entries at once: no room to spare
    // (a file that grows keeps its room for the lines to come).
    if (!resumed) {
      memory.lines.shrink_to_fit();
      memory.entries.shrink_to_fit();
      memory.details.shrink_to_fit();
    }
    if (!memory.failed) {
      const Checks checks = checks_of(descriptor, memory.resume_offset, md5);
      memory.head_check = checks.head;
      memory.tail_check = checks.tail;
    }
  } catch (const std::system_error& error) {
    // Counted like TokenTracker's "Failed to read"; what was read before
    // stays. Nothing of it can be trusted next time.
    memory.failed = true;
    memory.failure = error.code().message();
    memory.identity = FileIdentity{};
  }
  return memory;
}

}  // namespace quarsmith
