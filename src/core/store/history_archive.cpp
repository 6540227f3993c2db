#include "core/store/history_archive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/store/history_schema.h"
#include "core/store/history_sums.h"
#include "utils/cache_files.h"
#include "utils/text.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

// A journal up to this size is left for a later run to copy into the file.
constexpr std::uintmax_t kSmallJournal = 1 << 20;

std::string shown(const fs::path& path) {
  return show_control_characters(path.string(), LineBreaks::SHOW);
}

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "this machine";
  return name.data();
}

// Why the file at `path` (never followed through a link) is not used;
// nothing when it is fine or missing.
std::optional<std::string> file_refusal(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  return std::nullopt;
}

// Creates the folder (0700; its parents as usual) when missing.
void make_private_dir(const fs::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) == 0) return;
  std::error_code error;
  fs::create_directories(dir.parent_path(), error);
  ::mkdir(dir.c_str(), 0700);
}

// The file, readable by the user alone, made before SQLite opens it: SQLite
// would make it as the umask says, and its journals copy the file's mode.
bool make_private_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EEXIST;
}

// The folder locked while an archive is opened: a new file is made and given
// its tables, or an old one migrated, by one run at a time, so that no run
// meets a file another is still making and takes it for a damaged one.
class FolderLock {
 public:
  FolderLock(const fs::path& dir, std::chrono::milliseconds wait)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &parts);
  return text.data();
}

}  // namespace

std::optional<HistoryPlace> history_place(const Environment& env, bool enabled, OsFamily os) {
  if (!enabled) return std::nullopt;
  std::optional<fs::path> dir = quarsmith_data_dir_for(env, os);
  if (!dir) return std::nullopt;
  std::optional<std::string> machine = env.get("QUARSMITH_MACHINE");
  if (!machine || machine->empty()) machine = host_name();
  return HistoryPlace{std::move(*dir), std::move(*machine)};
}

HistoryArchive::HistoryArchive(const HistoryPlace& place, HistoryLimits limits)
    : dir_(place.dir),
      file_(place.dir / HISTORY_FILE),
      machine_(place.machine),
      new_machine_(place.machine),
      limits_(limits) {
  open();
}

HistoryArchive::HistoryArchive(HistoryArchive&&) noexcept = default;
HistoryArchive::~HistoryArchive() {
  // The file alone then holds what this run added, as a user who copies it
  // to another machine expects; waits only briefly for another run. A
  // status line leaves a small journal as it is: the next run to close
  // after it has grown copies it over at once.
  if (!db_ || read_only_) return;
  fs::path journal = file_;
  journal += "-wal";
  std::error_code error;
  const std::uintmax_t journal_bytes = fs::file_size(journal, error);
  if (!checkpoint_on_close_ && (error || journal_bytes < kSmallJournal)) return;
  try {
    db_->busy_timeout(200);
    db_->query_text("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const SqliteError&) {
    // A later run copies the pages over.
  }
}

HistoryArchive HistoryArchive::open_other(const fs::path& file) {
  HistoryArchive archive;
  archive.read_only_ = true;
  std::error_code error;
  // Named by the user, so a link to it will do.
  archive.file_ = fs::canonical(file, error);
  if (error || !fs::is_regular_file(archive.file_)) {
    throw std::runtime_error(fmt::format("{} is not a file", shown(file)));
  }
  const std::string not_ours =
      fmt::format("{} is not a quarsmith-monitor history archive", shown(file));
  try {
    archive.db_.emplace(archive.file_, SqliteDatabase::Mode::READ_ONLY);
    archive.db_->busy_timeout(static_cast<int>(archive.limits_.busy_wait.count()));
    if (archive.db_->query_int64("PRAGMA application_id").value_or(0) != HISTORY_APPLICATION_ID) {
      throw std::runtime_error(not_ours);
    }
    if (history_schema_version(*archive.db_) > HISTORY_SCHEMA_VERSION) {
      throw std::runtime_error(fmt::format(
          "{} was written by a newer version of quarsmith-monitor; update this one first",
          shown(file)));
    }
    archive.machine_ =
        archive.db_->query_text("SELECT value FROM meta WHERE name = 'machine'").value_or("");
  } catch (const SqliteError& sqlite) {
    if (sqlite.damaged()) throw std::runtime_error(not_ours);
    throw std::runtime_error(fmt::format("{} cannot be read: {}", shown(file), sqlite.what()));
  }
  return archive;
}

std::vector<std::string> HistoryArchive::take_notices() {
  return std::exchange(notices_, {});
}

void HistoryArchive::open() {
  make_private_dir(dir_);
  if (const std::optional<std::string> why = cache_dir_refusal(dir_)) {
    notices_.push_back(
        fmt::format("⚠️  History folder {} not used: {}; no history kept", shown(dir_), *why));
    return;
  }
  if (const std::optional<std::string> why = file_refusal(file_)) {
    notices_.push_back(fmt::format("⚠️  History archive {} not used: {}; no history kept",
                                   shown(file_), *why));
    return;
  }
  // Held through a setting aside and the new start within it.
  std::optional<FolderLock> lock;
  if (!opening_) lock.emplace(dir_, limits_.busy_wait);
  opening_ = true;
  open_locked();
  if (lock) opening_ = false;
}

void HistoryArchive::open_locked() {
  if (!make_private_file(file_)) {
    notices_.push_back(fmt::format("⚠️  History archive {} cannot be made: {}; no history kept",
                                   shown(file_), std::strerror(errno)));
    return;
  }
  try {
    open_database();
    prepare_schema();
  } catch (const SqliteError& error) {
    handle(error, "opening it");
  }
}

void HistoryArchive::open_database() {
  db_.emplace(file_, SqliteDatabase::Mode::READ_WRITE);
  // A file made by an older run at another umask is made private again.
  struct stat info {};
  if (::stat(file_.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    ::chmod(file_.c_str(), 0600);
  }
  db_->busy_timeout(static_cast<int>(limits_.busy_wait.count()));
  // WAL: readers never wait for a writer, and a run killed at any moment
  // leaves every committed transaction and a file that opens. NORMAL syncs
  // at checkpoints, which is as safe against a killed program.
  db_->query_text("PRAGMA journal_mode = WAL");
  db_->exec("PRAGMA synchronous = NORMAL");
  db_->exec("PRAGMA cache_size = -32768");
  if (limits_.max_pages) db_->exec(fmt::format("PRAGMA max_page_count = {}", *limits_.max_pages));
}

void HistoryArchive::prepare_schema() {
  const std::int64_t application = db_->query_int64("PRAGMA application_id").value_or(0);
  int version = history_schema_version(*db_);
  const bool empty =
      db_->query_int64("SELECT count(*) FROM sqlite_schema").value_or(0) == 0 && version == 0;
  if (!empty && application != HISTORY_APPLICATION_ID) {
    // Some other database where the archive belongs: kept, never misread.
    throw SqliteError(26 /* SQLITE_NOTADB */, "not a history archive");
  }
  if (version > HISTORY_SCHEMA_VERSION) {
    notices_.push_back(fmt::format(
        "⚠️  History archive {} was written by a newer version of quarsmith-monitor; "
        "left as it is",
        shown(file_)));
    db_.reset();
    return;
  }
  if (version < HISTORY_SCHEMA_VERSION) {
    SqliteTransaction transaction(*db_);
    // Another run may have done it meanwhile.
    version = history_schema_version(*db_);
    if (version < HISTORY_SCHEMA_VERSION) {
      upgrade_history_schema(*db_, version, HISTORY_SCHEMA_VERSION);
    }
    db_->prepare("INSERT OR IGNORE INTO meta(name, value) VALUES ('machine', ?)")
        .bind(1, std::string_view(new_machine_))
        .step();
    db_->prepare("INSERT OR IGNORE INTO meta(name, value) VALUES ('created', ?)")
        .bind(1, std::string_view(utc_stamp()))
        .step();
    transaction.commit();
  }
  machine_ =
      db_->query_text("SELECT value FROM meta WHERE name = 'machine'").value_or(new_machine_);
}

void HistoryArchive::set_aside() {
  db_.reset();
  ids_.clear();
  if (read_only_) return;
  // Never over an earlier damaged file: a link under a free name, then the
  // old name removed.
  fs::path aside;
  const std::string stamp = utc_stamp();
  for (int n = 1;; ++n) {
    aside = file_;
    aside += ".damaged-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
    if (::link(file_.c_str(), aside.c_str()) == 0) break;
    if (errno != EEXIST || n == 100) {
      notices_.push_back(fmt::format(
          "⚠️  History archive {} is damaged and cannot be set aside: {}; no history kept",
          shown(file_), std::strerror(errno)));
      return;
    }
  }
  ::unlink(file_.c_str());
  // The journal belongs to the damaged file; the shared-memory index is
  // rebuilt from it.
  fs::path wal = file_, aside_wal = aside, shm = file_;
  wal += "-wal";
  aside_wal += "-wal";
  shm += "-shm";
  ::rename(wal.c_str(), aside_wal.c_str());
  ::unlink(shm.c_str());
  notices_.push_back(fmt::format(
      "⚠️  History archive {} failed its integrity check; set aside as {} and started anew",
      shown(file_), shown(aside)));
  // A new file that fails at once is left off rather than set aside again.
  if (++set_asides_ == 1) open();
}

void HistoryArchive::handle(const SqliteError& error, std::string_view doing) {
  ids_.clear();
  if (error.damaged()) {
    set_aside();
    return;
  }
  // Another run kept the archive busy beyond the wait: what this run would
  // have added is still in the logs, and the next run adds it.
  if (error.busy()) return;
  const std::string notice =
      error.no_room() ? fmt::format("⚠️  History archive {} not updated: no room left ({})",
                                    shown(file_), error.what())
                      : fmt::format("⚠️  History archive {}: {} failed: {}", shown(file_),
                                    doing, error.what());
  if (std::find(notices_.begin(), notices_.end(), notice) == notices_.end()) {
    notices_.push_back(notice);
  }
}

std::int64_t HistoryArchive::id_of(std::string_view table, std::string_view name) {
  std::string cache_key = std::string(table) + '\0' + std::string(name);
  if (const auto it = ids_.find(cache_key); it != ids_.end()) return it->second;
  db_->prepare(fmt::format("INSERT OR IGNORE INTO {}(name) VALUES (?)", table))
      .bind(1, name)
      .step();
  SqliteStatement select = db_->prepare(fmt::format("SELECT id FROM {} WHERE name = ?", table));
  select.bind(1, name).step();
  const std::int64_t id = select.int64(0);
  ids_.emplace(std::move(cache_key), id);
  return id;
}

std::unordered_map<std::int64_t, std::string> HistoryArchive::names_of(std::string_view table) {
  std::unordered_map<std::int64_t, std::string> names;
  SqliteStatement select = db_->prepare(fmt::format("SELECT id, name FROM {}", table));
  while (select.step()) names.emplace(select.int64(0), std::string(select.text(1)));
  return names;
}

std::int64_t HistoryArchive::source_of(std::int64_t machine, std::string_view path) {
  std::string cache_key =
      "sources" + std::string(1, '\0') + std::to_string(machine) + '\0' + std::string(path);
  if (const auto it = ids_.find(cache_key); it != ids_.end()) return it->second;
  db_->prepare("INSERT OR IGNORE INTO sources(machine, path) VALUES (?, ?)")
      .bind(1, machine)
      .bind(2, path)
      .step();
  SqliteStatement select = db_->prepare("SELECT id FROM sources WHERE machine = ? AND path = ?");
  select.bind(1, machine).bind(2, path).step();
  const std::int64_t id = select.int64(0);
  ids_.emplace(std::move(cache_key), id);
  return id;
}

std::int64_t HistoryArchive::write(const std::vector<HistoryRecord>& records,
                                   const std::vector<ArchivedFile>& files) {
  SqliteTransaction transaction(*db_);
  SqliteStatement insert = db_->prepare(
      "INSERT OR IGNORE INTO records(key, time, offset, model, input, output, cache_read, "
      "cache_write, cost, message_id, request_id, project, source, cache_write_5m, "
      "cache_write_1h, speed, inference_geo, response_key) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  std::int64_t added = 0;
  std::optional<UtcTime> earliest_added;
  // Records come file by file: the names of the one before mostly repeat.
  const HistoryRecord* last = nullptr;
  std::int64_t machine = 0, model = 0, source = 0;
  for (const HistoryRecord& record : records) {
    if (last == nullptr || last->machine != record.machine) {
      machine = id_of("machines", record.machine);
      source = source_of(machine, record.log_file);
    } else if (last->log_file != record.log_file) {
      source = source_of(machine, record.log_file);
    }
    if (last == nullptr || last->model != record.model) model = id_of("models", record.model);
    last = &record;
    insert.bind_blob(1, record.key.data(), record.key.size())
        .bind(2, static_cast<std::int64_t>(record.timestamp.utc.time_since_epoch().count()))
        .bind(3, static_cast<std::int64_t>(record.timestamp.offset.count()))
        .bind(4, model)
        .bind(5, record.tokens.input_tokens)
        .bind(6, record.tokens.output_tokens)
        .bind(7, record.tokens.cache_read_tokens)
        .bind(8, record.tokens.cache_write_tokens)
        .bind(9, record.cost_usd)
        .bind(10, record.message_id)
        .bind(11, record.request_id);
    if (record.project) {
      insert.bind(12, id_of("projects", *record.project));
    } else {
      insert.bind_null(12);
    }
    insert.bind(13, source)
        .bind(14, record.cache_write_5m)
        .bind(15, record.cache_write_1h)
        .bind(16, record.speed)
        .bind(17, record.inference_geo);
    if (record.response_key) {
      insert.bind_blob(18, record.response_key->data(), record.response_key->size());
    } else {
      insert.bind_null(18);
    }
    insert.step();
    if (db_->changes() > 0) {
      ++added;
      if (!earliest_added || record.timestamp.utc < *earliest_added) {
        earliest_added = record.timestamp.utc;
      }
    }
    insert.reset();
  }
  // A record that may belong to a response of a summed span (an older
  // machine's archive, a log folder imported) takes the span's sums with
  // it, in this transaction: a sum never disagrees with the records.
  if (earliest_added && history_schema_version(*db_) >= 3) {
    drop_sums_after(*earliest_added - RESPONSE_REACH);
  }
  if (!files.empty()) {
    const std::int64_t machine = id_of("machines", machine_);
    SqliteStatement remember = db_->prepare(
        "INSERT OR REPLACE INTO read_files(source, device, inode, size, head_check, resume_line, "
        "whole) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const ArchivedFile& file : files) {
      remember.bind(1, source_of(machine, file.path))
          .bind(2, static_cast<std::int64_t>(file.device))
          .bind(3, static_cast<std::int64_t>(file.inode))
          .bind(4, static_cast<std::int64_t>(file.size))
          .bind_blob(5, file.head_check.data(), file.head_check.size())
          .bind(6, file.resume_line)
          .bind(7, std::int64_t{file.whole ? 1 : 0});
      remember.step();
      remember.reset();
    }
  }
  transaction.commit();
  return added;
}

std::int64_t HistoryArchive::add(const std::vector<HistoryRecord>& records,
                                 const std::vector<ArchivedFile>& files) {
  if (read_only_ || (records.empty() && files.empty())) return 0;
  for (int attempt = 0; attempt < 2 && db_; ++attempt) {
    try {
      return write(records, files);
    } catch (const SqliteError& error) {
      handle(error, "adding records");
      // Only a damaged archive, set aside and started anew, is tried again.
      if (!error.damaged()) return 0;
    } catch (const std::exception& error) {
      ids_.clear();
      notices_.push_back(
          fmt::format("⚠️  History archive {} not updated: {}", shown(file_), error.what()));
      return 0;
    }
  }
  return 0;
}

bool HistoryArchive::check_integrity_when_due(UtcTime now, std::chrono::hours every) {
  if (!db_ || read_only_) return true;
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  try {
    const std::optional<std::int64_t> checked =
        db_->query_int64("SELECT value FROM meta WHERE name = 'checked_at'");
    if (checked && seconds - *checked < std::chrono::seconds(every).count() &&
        *checked <= seconds) {
      return true;
    }
  } catch (const SqliteError& error) {
    handle(error, "reading it");
    return db_.has_value();
  }
  if (!check_integrity()) return false;
  try {
    SqliteTransaction transaction(*db_);
    db_->prepare("INSERT OR REPLACE INTO meta(name, value) VALUES ('checked_at', ?)")
        .bind(1, seconds)
        .step();
    transaction.commit();
  } catch (const SqliteError& error) {
    handle(error, "noting its check");
  }
  return true;
}

bool HistoryArchive::check_integrity() {
  if (!db_) return false;
  try {
    if (db_->query_text("PRAGMA quick_check").value_or("") == "ok") return true;
    set_aside();
  } catch (const SqliteError& error) {
    handle(error, "checking it");
  }
  return false;
}

}  // namespace quarsmith
