#include "core/store/history_archive.h"

// What the archive's records are read back as: the log files it has taken in
// and the records of a stretch of time (history_archive.cpp writes them).

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/store/history_schema.h"

namespace quarsmith {

namespace {

// Sets `to` from a text column, reusing its storage.
void assign(std::optional<std::string>& to, const SqliteStatement& row, int column) {
  if (row.is_null(column)) {
    to.reset();
  } else if (to) {
    to->assign(row.text(column));
  } else {
    to.emplace(row.text(column));
  }
}

RecordKey key_of(std::string_view blob) {
  RecordKey key{};
  std::copy_n(blob.begin(), std::min(blob.size(), key.size()), key.begin());
  return key;
}

// How a stretch of records is found.
enum class Stretch { ALL, BY_TIME, STEPPED };

std::string select_records(int version, Stretch stretch) {
  // Columns that came with later versions read as absent from older files.
  const std::string_view later = version >= 2
                                     ? "cache_write_5m, cache_write_1h, speed, inference_geo, "
                                       "response_key"
                                     : "NULL, NULL, NULL, NULL, NULL";
  // Both ends given, so that SQLite finds a short stretch by the records'
  // time; a long one is quicker stepped through in the order of the rows.
  return fmt::format(
      "SELECT key, time, offset, model, input, output, cache_read, cache_write, cost, "
      "message_id, request_id, project, source, {} FROM records{}{} ORDER BY id",
      later, stretch == Stretch::STEPPED ? " NOT INDEXED" : "",
      stretch == Stretch::ALL ? "" : " WHERE time >= ?1 AND time < ?2");
}

}  // namespace

std::unordered_map<std::string, ArchivedFile> HistoryArchive::archived_files() {
  return read_archived_files(nullptr);
}

std::optional<ArchivedFile> HistoryArchive::archived_file(const std::string& path) {
  std::unordered_map<std::string, ArchivedFile> files = read_archived_files(&path);
  if (files.empty()) return std::nullopt;
  return std::move(files.begin()->second);
}

std::unordered_map<std::string, ArchivedFile> HistoryArchive::read_archived_files(
    const std::string* path) {
  std::unordered_map<std::string, ArchivedFile> files;
  if (!db_) return files;
  try {
    SqliteStatement select = db_->prepare(fmt::format(
        "SELECT s.path, f.device, f.inode, f.size, f.head_check, f.resume_line, f.whole "
        "FROM read_files f JOIN sources s ON s.id = f.source JOIN machines m ON m.id = s.machine "
        "WHERE m.name = ?{}",
        path != nullptr ? " AND s.path = ?" : ""));
    select.bind(1, std::string_view(machine_));
    if (path != nullptr) select.bind(2, std::string_view(*path));
    while (select.step()) {
      ArchivedFile file{std::string(select.text(0)),
                        static_cast<std::uint64_t>(select.int64(1)),
                        static_cast<std::uint64_t>(select.int64(2)),
                        static_cast<std::uint64_t>(select.int64(3)),
                        key_of(select.blob(4)),
                        select.int64(5),
                        select.int64(6) != 0};
      files.emplace(file.path, std::move(file));
    }
  } catch (const SqliteError& error) {
    handle(error, "reading it");
    files.clear();
  }
  return files;
}

bool HistoryArchive::scan(const std::function<void(const HistoryRecord&)>& visit,
                          std::optional<UtcTime> from, std::optional<UtcTime> to,
                          const RecordKeySet* skip,
                          const std::unordered_set<std::string>* skip_files) {
  if (!db_) return true;
  try {
    scan_rows(visit, from, to, skip, skip_files);
    return true;
  } catch (const SqliteError& error) {
    handle(error, "reading it");
    return false;
  }
}

int HistoryArchive::stretch_of(std::optional<UtcTime> from, std::optional<UtcTime> to) {
  if (!from && !to) return static_cast<int>(Stretch::ALL);
  // The time index finds a stretch quickly, but sorting what it found back
  // into the order of the rows costs more than stepping through all of them
  // once the stretch holds a good part of the archive. Its first and last
  // times tell, each from one end of the index.
  if (db_->query_int64("SELECT count(*) FROM sqlite_schema WHERE name = 'records_by_time'")
          .value_or(0) == 0) {
    return static_cast<int>(Stretch::STEPPED);
  }
  const std::optional<std::int64_t> first = db_->query_int64("SELECT min(time) FROM records");
  const std::optional<std::int64_t> last = db_->query_int64("SELECT max(time) FROM records");
  if (!first || !last) return static_cast<int>(Stretch::BY_TIME);
  const auto micros = [](std::optional<UtcTime> time, std::int64_t otherwise) {
    return time ? static_cast<std::int64_t>(time->time_since_epoch().count()) : otherwise;
  };
  const double whole = static_cast<double>(*last) - static_cast<double>(*first);
  const double part = static_cast<double>(std::min(micros(to, *last), *last)) -
                      static_cast<double>(std::max(micros(from, *first), *first));
  return static_cast<int>(part > whole / 4 ? Stretch::STEPPED : Stretch::BY_TIME);
}

void HistoryArchive::scan_rows(const std::function<void(const HistoryRecord&)>& visit,
                               std::optional<UtcTime> from, std::optional<UtcTime> to,
                               const RecordKeySet* skip,
                               const std::unordered_set<std::string>* skip_files) {
  {
    const int version = history_schema_version(*db_);
    std::unordered_map<std::int64_t, std::string> models = names_of("models");
    std::unordered_map<std::int64_t, std::string> projects = names_of("projects");
    std::unordered_map<std::int64_t, std::string> machines = names_of("machines");
    std::unordered_map<std::int64_t, std::pair<std::string, std::string>> sources;
    // A stretch of time names few of the log files: those are looked up as
    // they come, the rest left unread.
    const auto stretch = static_cast<Stretch>(stretch_of(from, to));
    const bool bounded = stretch == Stretch::BY_TIME;
    SqliteStatement select_sources =
        db_->prepare(bounded ? "SELECT id, machine, path FROM sources WHERE id = ?"
                             : "SELECT id, machine, path FROM sources");
    std::unordered_set<std::int64_t> skipped_sources;
    const auto take_source = [&] {
      const std::int64_t id = select_sources.int64(0);
      const auto& [at, added] = sources.emplace(
          id, std::pair{machines[select_sources.int64(1)], std::string(select_sources.text(2))});
      if (skip_files != nullptr && at->second.first == machine_ &&
          skip_files->contains(at->second.second)) {
        skipped_sources.insert(id);
      }
    };
    if (!bounded) {
      while (select_sources.step()) take_source();
    }
    const auto source_of = [&](std::int64_t id) {
      if (bounded && !sources.contains(id)) {
        select_sources.bind(1, id);
        if (select_sources.step()) {
          take_source();
        } else {
          sources.emplace(id, std::pair<std::string, std::string>{});
        }
        select_sources.reset();
      }
      return id;
    };
    SqliteStatement select = db_->prepare(select_records(version, stretch));
    if (stretch != Stretch::ALL) {
      select
          .bind(1,
                static_cast<std::int64_t>(from.value_or(UtcTime::min()).time_since_epoch().count()))
          .bind(2,
                static_cast<std::int64_t>(to.value_or(UtcTime::max()).time_since_epoch().count()));
    }
    HistoryRecord record;
    while (select.step()) {
      // Told apart by their file or their key alone, before the rest of the
      // row is decoded.
      const std::int64_t source = source_of(select.int64(12));
      if (!skipped_sources.empty() && skipped_sources.contains(source)) continue;
      record.key = key_of(select.blob(0));
      if (skip != nullptr && skip->contains(record.key)) continue;
      record.timestamp =
          Instant{UtcTime(Microseconds(select.int64(1))), std::chrono::minutes(select.int64(2))};
      record.model = models[select.int64(3)];
      record.tokens = {select.int64(4), select.int64(5), select.int64(6), select.int64(7)};
      record.cost_usd = select.optional_real(8);
      assign(record.message_id, select, 9);
      assign(record.request_id, select, 10);
      if (select.is_null(11)) {
        record.project.reset();
      } else {
        record.project = projects[select.int64(11)];
      }
      const auto& [machine, path] = sources[source];
      record.machine = machine;
      record.log_file = path;
      record.cache_write_5m = select.optional_int64(13);
      record.cache_write_1h = select.optional_int64(14);
      assign(record.speed, select, 15);
      assign(record.inference_geo, select, 16);
      if (select.is_null(17)) {
        record.response_key.reset();
      } else {
        record.response_key = key_of(select.blob(17));
      }
      visit(record);
    }
  }
}

std::int64_t HistoryArchive::record_count(std::optional<UtcTime> from) {
  if (!db_) return 0;
  try {
    if (!from) return db_->query_int64("SELECT count(*) FROM records").value_or(0);
    SqliteStatement count = db_->prepare("SELECT count(*) FROM records WHERE time >= ?");
    count.bind(1, static_cast<std::int64_t>(from->time_since_epoch().count()));
    return count.step() ? count.int64(0) : 0;
  } catch (const SqliteError& error) {
    handle(error, "reading it");
    return 0;
  }
}

}  // namespace quarsmith
