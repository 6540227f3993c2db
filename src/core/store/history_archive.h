#pragma once

// The history archive: every usage record the program has read, kept in an
// SQLite file in the user's data folder, so that the reports reach back
// further than the assistant keeps its logs, and over several machines.
// Unlike the caches it cannot be rebuilt once the logs are gone: it is
// written in transactions, never trusted blindly, and set aside rather than
// deleted when it is damaged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/read/record_key.h"
#include "core/sessions/span_sums.h"
#include "core/store/sqlite_db.h"
#include "models/instant.h"
#include "models/usage.h"
#include "utils/environment.h"
#include "utils/paths.h"

namespace quarsmith {

/// The archive's file in its folder.
inline constexpr std::string_view HISTORY_FILE = "history.sqlite3";

/// The schema version this program writes. Older archives are brought up to
/// it when opened; a newer one is left alone.
inline constexpr int HISTORY_SCHEMA_VERSION = 3;

/// One usage record as the archive keeps it: what the reports need of it,
/// and where it came from.
struct HistoryRecord {
  /// The log reader's record key: one row per key.
  RecordKey key{};
  /// With the offset the log line gave.
  Instant timestamp;
  /// The model as the log names it.
  std::string model;
  TokenCount tokens;
  /// Cache writes by lifetime, where the line says.
  std::optional<std::int64_t> cache_write_5m;
  std::optional<std::int64_t> cache_write_1h;
  std::optional<double> cost_usd;
  /// The top-level "messageId" and the request id.
  std::optional<std::string> message_id;
  std::optional<std::string> request_id;
  /// The API response the line belongs to: a digest of its "message.id" and
  /// "requestId", the same for every line of one response.
  std::optional<RecordKey> response_key;
  /// The working folder the line states.
  std::optional<std::string> project;
  /// The log file it was read from, on `machine`.
  std::string log_file;
  std::string machine;
  /// Pricing modifiers the line states.
  std::optional<std::string> speed;
  std::optional<std::string> inference_geo;

  friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

/// How far the archive has taken a log file of its own machine: the file's
/// state when its records were last added. A file whose state is unchanged
/// has nothing new; one that only grew has new records after `resume_line`.
struct ArchivedFile {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  RecordKey head_check{};
  std::int64_t resume_line = 0;
  /// Whether every record kept from the file came from its content as it is
  /// now (it only ever grew), so that a pass reading the file in this state
  /// meets every one of them.
  bool whole = true;

  friend bool operator==(const ArchivedFile&, const ArchivedFile&) = default;
};

/// How far apart the lines of one API response may lie at most: they are
/// written within the minutes of one answer, and a resumed conversation's
/// copies keep their times. Sums are kept only for the past this far before
/// any record a log may still bring, and let go as far when a record comes.
inline constexpr std::chrono::hours RESPONSE_REACH{72};

/// Where the archive of this user lives and what a new one calls this
/// machine.
struct HistoryPlace {
  std::filesystem::path dir;
  std::string machine;
};

/// The archive's place: the data folder (quarsmith_data_dir_for) and the
/// machine's name (QUARSMITH_MACHINE when set, else the host name). Nothing
/// when `enabled` is false (the `history` setting) or the environment names
/// no data folder.
std::optional<HistoryPlace> history_place(const Environment& env, bool enabled,
                                          OsFamily os = current_os_family());

/// Limits a test may tighten.
struct HistoryLimits {
  /// How long a write waits for another run's.
  std::chrono::milliseconds busy_wait{3000};
  /// Database pages at most (SQLite's max_page_count); nothing: no limit.
  std::optional<std::int64_t> max_pages;
};

/// One open archive. Nothing it meets fails a run: an archive that cannot be
/// trusted or opened is not used, one that is damaged is set aside and
/// started anew, a write that finds no room or waits too long for another
/// run is dropped; each says so once in notices().
class HistoryArchive {
 public:
  /// This user's archive at `place`, created (0600 in a 0700 folder) when
  /// missing and migrated when older. Refused, and so not usable, when the
  /// folder is a link, another user's or writable by others, or the file is
  /// a link, not a regular file or another user's.
  explicit HistoryArchive(const HistoryPlace& place, HistoryLimits limits = {});
  /// Another archive file, opened read-only for an import. Throws
  /// std::runtime_error, saying why, when it is not an archive of this
  /// program that can be read.
  static HistoryArchive open_other(const std::filesystem::path& file);

  HistoryArchive(HistoryArchive&&) noexcept;
  HistoryArchive& operator=(HistoryArchive&&) = delete;
  HistoryArchive(const HistoryArchive&) = delete;
  HistoryArchive& operator=(const HistoryArchive&) = delete;
  ~HistoryArchive();

  bool usable() const { return db_.has_value(); }
  /// Leaves the journal's new pages for a later run to copy into the file,
  /// instead of copying them when this archive closes: for the status line,
  /// which adds a few records every few seconds.
  void leave_journal_on_close() { checkpoint_on_close_ = false; }
  const std::filesystem::path& file() const { return file_; }
  /// The machine new records of this archive's own logs are filed under.
  const std::string& machine() const { return machine_; }
  /// What went wrong so far, each a line for the user; emptied by the call.
  std::vector<std::string> take_notices();

  /// How far each log file of this machine has been taken, by path.
  std::unordered_map<std::string, ArchivedFile> archived_files();
  /// The same for one file.
  std::optional<ArchivedFile> archived_file(const std::string& path);
  /// Adds the records it lacks (by key: a record already kept stays as it
  /// is) and remembers `files`, all in one transaction; gives how many were
  /// added. Nothing is added when the write fails.
  std::int64_t add(const std::vector<HistoryRecord>& records,
                   const std::vector<ArchivedFile>& files = {});
  /// Every record (stamped at or after `from` and before `to`, where given,
  /// and whose key `skip` does not hold), in the order they were added.
  /// Gives false when reading failed part-way (a notice says why); what was
  /// visited stays visited.
  /// The records of this machine's log files named in `skip_files` are
  /// passed over without a look at their keys.
  bool scan(const std::function<void(const HistoryRecord&)>& visit,
            std::optional<UtcTime> from = std::nullopt, std::optional<UtcTime> to = std::nullopt,
            const RecordKeySet* skip = nullptr,
            const std::unordered_set<std::string>* skip_files = nullptr);
  /// How many records it keeps (stamped at or after `from`, where given).
  std::int64_t record_count(std::optional<UtcTime> from = std::nullopt);

  /// The time of its earliest record; nothing when it keeps none.
  std::optional<UtcTime> earliest_record();
  /// Sums its records over each of `spans` (in time order, none overlapping
  /// another) not summed yet, in one transaction, so that span_sums() gives
  /// them. Gives whether all of them are summed now. A record added later
  /// within RESPONSE_REACH after a span lets its sums go, in the same write.
  bool sum_spans(const std::vector<TimeSpan>& spans);
  /// The sums over `spans`. Gives false, with `sums` as it was, when any of
  /// them is not summed or reading failed (a notice says why).
  bool span_sums(const std::vector<TimeSpan>& spans, std::vector<SpanSum>& sums);

  /// Reads in between see the archive as it was at the first of them,
  /// whatever other runs write meanwhile.
  class Snapshot {
   public:
    explicit Snapshot(HistoryArchive& archive);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

   private:
    HistoryArchive& archive_;
    bool open_ = false;
  };
  /// SQLite's full integrity check; a failure sets the archive aside and
  /// starts a new one. Gives whether it passed.
  bool check_integrity();
  /// The same when the last check that passed lies `every` or more before
  /// `now` (or there was none), noting the time when it passes; for the runs
  /// that read the whole archive anyway. Gives false only for a failed check.
  bool check_integrity_when_due(UtcTime now, std::chrono::hours every);

 private:
  HistoryArchive() = default;
  void open();
  void open_locked();
  void open_database();
  void prepare_schema();
  /// Renames the damaged file (and its journal) aside and starts anew.
  void set_aside();
  /// Turns a failure into a notice, setting a damaged archive aside.
  void handle(const SqliteError& error, std::string_view doing);
  std::unordered_map<std::string, ArchivedFile> read_archived_files(const std::string* path);
  std::int64_t id_of(std::string_view table, std::string_view name);
  /// The ids and names of one of the tables of names (models, projects, machines).
  std::unordered_map<std::int64_t, std::string> names_of(std::string_view table);
  std::int64_t source_of(std::int64_t machine, std::string_view path);
  std::int64_t write(const std::vector<HistoryRecord>& records,
                     const std::vector<ArchivedFile>& files);
  /// How the records stamped in [from, to) are best found.
  int stretch_of(std::optional<UtcTime> from, std::optional<UtcTime> to);
  void scan_rows(const std::function<void(const HistoryRecord&)>& visit,
                 std::optional<UtcTime> from, std::optional<UtcTime> to, const RecordKeySet* skip,
                 const std::unordered_set<std::string>* skip_files);
  /// Within a transaction: sums over spans ending after `after` give way.
  void drop_sums_after(UtcTime after);
  void sum_batch(const std::vector<TimeSpan>& spans);

  std::optional<SqliteDatabase> db_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::string machine_;
  std::string new_machine_;
  HistoryLimits limits_;
  bool read_only_ = false;
  int set_asides_ = 0;
  /// Within open(), which holds the folder's lock.
  bool opening_ = false;
  bool checkpoint_on_close_ = true;
  std::vector<std::string> notices_;
  std::unordered_map<std::string, std::int64_t> ids_;
};

}  // namespace quarsmith
