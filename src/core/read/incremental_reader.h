#pragma once

// A reader that remembers the logs between cycles, so that a cycle reads
// only what changed and says what that added or dropped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/read/line_reader.h"
#include "core/read/log_line.h"
#include "core/read/log_scan.h"
#include "core/read/read_progress.h"
#include "core/read/record_key.h"
#include "core/read/resume_point.h"
#include "core/read/tracker.h"
#include "core/read/watched_scan.h"
#include "models/instant.h"
#include "models/usage.h"

namespace quarsmith {

/// What one log line gave, as far as that does not depend on the lines read
/// before it. A line with a record key is replayed against the keys of the
/// pass: met before, it is a duplicate; met first, its own outcome counts.
/// Lines dropped silently before a key was built leave no trace.
struct LineMemory {
  enum class Kind : std::uint8_t {
    ENTRY,        ///< keyed; when met first, the file's next remembered entry
    KEYED_DROP,   ///< keyed; when met first, dropped silently
    KEYED_ERROR,  ///< keyed; when met first, a line error
    LINE_ERROR,   ///< a line error before any key was built
  };
  RecordKey key{};
  // One word for both: every line of every file is held at once.
  Kind kind : 8 = Kind::LINE_ERROR;
  std::int64_t line_number : 56 = 0;

  friend bool operator==(const LineMemory&, const LineMemory&) = default;
};

/// Everything one log file gave at its last reading, and what tells whether
/// that still holds and where reading can go on. A plain value.
struct FileMemory : ResumePoint {
  /// The lines that count, in order.
  std::vector<LineMemory> lines;
  /// The entries of the ENTRY lines, in the same order.
  std::vector<UsageEntry> entries;
  /// What the reports read of each entry, in step with `entries` (a memory
  /// made without them may hold fewer: the rest count as empty).
  std::vector<ResponseDetails> details;
  /// How many of `lines` and `entries` lie before resume_offset; the rest
  /// belong to the unfinished last line and are read again with it.
  std::size_t finished_lines = 0;
  std::size_t finished_entries = 0;
  /// Reading stopped at a failure (bytes that are not UTF-8, or the file
  /// system), which counts as one file failure after the lines above.
  bool failed = false;
  /// Why, in the words of the progress report.
  std::string failure;
};

/// How the entries of a pass follow from those of the pass before: the
/// earlier entries in their order, without those before the pass's bound
/// when `dropped`, with `added` put in their places of the delivery order.
struct EntryDelta {
  bool dropped = false;
  /// In delivery order; valid until the next pass.
  std::vector<const UsageEntry*> added;
};

/// Reads `file` as a pass of the reader does: on from where `previous`
/// stopped when the file only grew since (then `resumed` is set, and the
/// memory, moved from `previous`, keeps its finished lines), else from the
/// start. A failure of the file system ends up in the memory, never thrown.
FileMemory read_file_memory(const JsonlFile& file, FileMemory* previous, bool& resumed,
                            LogLineParser& parser, Md5& md5);

/// A reader for the live dashboard that remembers every file it read, so a
/// pass opens only new and changed files and reads a grown file only from
/// where it stopped. Its entries and counters are exactly those of a new
/// TokenTracker's pass (without progress output) at the same moment: the
/// duplicate decisions are replayed over the remembered record keys in the
/// current file order whenever that order changed or a new line repeats a
/// known key; otherwise the new lines are decided on their own.
class IncrementalReader {
 public:
  /// With `progress`, every pass that decides anew on all remembered lines
  /// (the first one always does) reports what a TokenTracker pass would, in
  /// the same order: the file count, the refused lines and failed files in
  /// file order, and the counters.
  explicit IncrementalReader(std::vector<std::filesystem::path> folders,
                             ReadProgress* progress = nullptr);
  /// Reads the one folder `folder`.
  explicit IncrementalReader(const std::filesystem::path& folder, ReadProgress* progress = nullptr)
      : IncrementalReader(std::vector<std::filesystem::path>{folder}, progress) {}

  /// One reading pass over the logs modified at or after `since`. Returns
  /// false only when the entries are known to equal those of the previous
  /// pass, so that the work done with them need not be redone. A failure of
  /// the file listing passes through, as from TokenTracker.
  bool read(std::optional<Instant> since);
  /// The same pass over `listing`, the reader's folders as a WatchedLogScan
  /// keeps them, instead of a scan of its own; every listing the reader is
  /// given comes from that one scan. A listing of the generation the last
  /// pass had is known to be unchanged: the pass looks at no file unless one
  /// fell behind `since`.
  bool read(std::optional<Instant> since, const LogListing& listing);

  /// The folders read, as one list of logs.
  const std::vector<std::filesystem::path>& folders() const { return folders_; }
  /// The counters of the last pass.
  const TrackingStats& stats() const { return stats_; }
  /// Number of entries the last pass delivered.
  std::size_t entry_count() const { return delivered_.size(); }
  /// Copies of the entries the last pass delivered, in delivery order.
  std::vector<UsageEntry> entries() const;
  /// The same entries moved out, one piece per file, and every file memory
  /// forgotten: for a run that reads once, so that its entries are not held
  /// twice. The next pass reads every file again.
  EntryChunks take_entries();
  /// Lets go of the record keys of the last pass, which only a pass after it
  /// needs (it then decides anew on every line): for a run that reads once.
  void forget_keys();
  /// The same entries where they are kept; valid until the next pass.
  const std::vector<const UsageEntry*>& delivered() const { return delivered_; }
  /// How the entries of the last pass follow from those of the pass before,
  /// when the pass could tell; absent after a full replay.
  const std::optional<EntryDelta>& delta() const { return delta_; }
  /// The files the last pass read within its bounds, by path, in reading
  /// order; valid until the next pass.
  std::vector<std::pair<const std::string*, const FileMemory*>> pass_files() const;
  /// The folders below the data directory that the last pass could not
  /// read, and so passed over.
  const std::vector<std::filesystem::path>& unreadable_dirs() const { return unreadable_; }
  /// What is remembered of `path`, if anything.
  const FileMemory* memory_of(const std::filesystem::path& path) const;

  /// Takes memories kept from an earlier run, by the paths the listing gives,
  /// before the first pass. They are trusted only as far as an in-memory one
  /// is: a file whose identity moved on is checked and read as usual. From
  /// then on the memories of listed files outside the bounds are kept too,
  /// so that a run that reads less does not lose what another run read.
  void restore(std::vector<std::pair<std::string, FileMemory>>&& memories);
  /// Every file remembered, by path, in no particular order; valid until
  /// the next pass.
  std::vector<std::pair<std::string, const FileMemory*>> memories() const;
  /// Moves on whenever a memory is made, changed or forgotten.
  std::uint64_t generation() const { return generation_; }
  /// Reads the files of a pass on `threads` threads at most (1: on the
  /// calling one alone), whatever their size. By default the pass uses the
  /// usable cores for files large enough to pay for a thread. The entries
  /// are the same either way.
  void use_threads(std::size_t threads) { threads_ = threads; }

  /// Called with each file a pass reads, by its path, as soon as its memory
  /// is made: on whichever thread read it, so on several at once. It may
  /// let go of the memory's details and its entries' ids, which the pass
  /// itself never reads; nothing else of it. Nothing calls it by default.
  using FileSink = std::function<void(const std::string& path, FileMemory& memory)>;
  void on_file_read(FileSink sink) { sink_ = std::move(sink); }
  /// Hands every remembered file's memory to `sink` as on_file_read's sink
  /// gets it, here on the calling thread: for a run that reads once, once
  /// the caches and the archive have what they need of them; what it lets
  /// go of goes back to the system.
  void thin_memories(const FileSink& sink);

 private:
  struct Slot {
    FileMemory memory;
    std::uint64_t pass = 0;  // last pass that listed the file within the bounds
  };

  // A file that grew at the end, as far as the previous pass delivered it.
  struct Growth {
    std::size_t position = 0;            // in the file order
    std::size_t first_line = 0;          // of the new lines
    std::size_t first_entry = 0;         // of the new entries
    std::vector<std::size_t> delivered;  // indices of its delivered entries
  };

  // A file the pass reads, and what came of it.
  struct FileRead {
    const JsonlFile* file;
    FileMemory* memory;  // read into; the earlier memory unless `added`
    bool added;
    std::optional<Growth> growth;  // as the previous pass delivered it
    bool resumed = false;
    const std::string* path = nullptr;  // the file's key in files_
  };

  /// Reads every one of `reads`, on all cores when they are large enough.
  void read_files(std::vector<FileRead>& reads);
  void read_and_sink(FileRead& read, LogLineParser& parser, Md5& md5) const;
  static void read_one(FileRead& read, LogLineParser& parser, Md5& md5);
  bool read_listed(std::optional<Instant> since, const std::vector<JsonlFile>& listed,
                   const std::vector<std::filesystem::path>& unreadable, std::uint64_t generation,
                   std::uint64_t paths_generation);
  /// Whether the pass over a listing of `generation` finds the files of the
  /// last pass, in the same order, with nothing to read.
  bool same_listing(const std::optional<Instant>& since, const std::vector<JsonlFile>& listed,
                    std::uint64_t generation) const;
  std::optional<Growth> growth_base(const FileMemory& memory) const;
  bool extend(const std::vector<Growth>& growths, const std::optional<Instant>& since);
  void replay(const std::vector<const FileMemory*>& files, const std::optional<Instant>& since);
  /// Whether each line of `files` (all lines in order, file after file)
  /// meets its key first in that order; filled into seen_, its parts side by
  /// side on the usable cores.
  std::vector<std::uint8_t> first_meetings(const std::vector<const FileMemory*>& files,
                                           std::size_t lines);
  void report(const FileMemory& file, const std::string& path, const LineMemory* line);

  std::vector<std::filesystem::path> folders_;
  ReadProgress* progress_;
  std::size_t threads_ = 0;  // 0: as the files' size makes worth it
  FileSink sink_;
  LogLineParser parser_;
  Md5 md5_;
  std::unordered_map<std::string, Slot> files_;
  std::uint64_t pass_ = 0;
  std::uint64_t generation_ = 0;
  bool keep_out_of_bounds_ = false;
  // The previous pass, for telling that nothing changed.
  bool valid_ = false;
  // The generation of the listing of the previous pass; 0 for its own scan.
  std::uint64_t listing_generation_ = 0;
  // The slot (and its path) of each file of the previous pass's listing, by
  // its place there, while the listing's paths stay those of
  // paths_generation_; nothing for the files the pass left alone.
  std::vector<std::pair<Slot*, const std::string*>> slots_by_place_;
  std::uint64_t paths_generation_ = 0;
  std::vector<const FileMemory*> order_;
  // The paths of order_, for the progress report.
  std::vector<const std::string*> order_paths_;
  std::optional<Instant> since_;
  std::optional<UtcTime> earliest_delivered_;
  TrackingStats stats_;
  ShardedKeySet seen_;
  std::vector<const UsageEntry*> delivered_;
  // How many of delivered_ each file of order_ gave, in that order.
  std::vector<std::size_t> delivered_counts_;
  // The earliest time among those each file of order_ gave (the latest
  // possible one when it gave none): a file wholly within the bound keeps
  // its entries as a block when the bound moves.
  std::vector<UtcTime> delivered_earliest_;
  std::optional<EntryDelta> delta_;
  std::vector<std::filesystem::path> unreadable_;
};

}  // namespace quarsmith
