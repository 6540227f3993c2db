#include "core/store/history_schema.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace quarsmith {

// Names of machines, models, projects and log files are kept once each and
// referred to by number: a record is then mostly numbers.
const std::string_view HISTORY_SCHEMA_V1 = R"sql(
CREATE TABLE machines(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE models(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE projects(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE sources(
  id INTEGER PRIMARY KEY,
  machine INTEGER NOT NULL REFERENCES machines(id),
  path TEXT NOT NULL,
  UNIQUE(machine, path));
CREATE TABLE meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE records(
  id INTEGER PRIMARY KEY,
  key BLOB NOT NULL UNIQUE,
  time INTEGER NOT NULL,
  offset INTEGER NOT NULL,
  model INTEGER NOT NULL REFERENCES models(id),
  input INTEGER NOT NULL,
  output INTEGER NOT NULL,
  cache_read INTEGER NOT NULL,
  cache_write INTEGER NOT NULL,
  cost REAL,
  message_id TEXT,
  request_id TEXT,
  project INTEGER REFERENCES projects(id),
  source INTEGER NOT NULL REFERENCES sources(id));
)sql";

namespace {

// Version 2: what billed counting needs of a line (its response's key, the
// cache writes by lifetime, the pricing modifiers), and how far each log file
// has been taken, so that a run offers the archive only what is new instead
// of every record it read, and a report passes over the records of the files
// it reads as the archive took them (`whole`: none of an earlier content).
constexpr std::string_view kToVersion2 = R"sql(
ALTER TABLE records ADD COLUMN response_key BLOB;
ALTER TABLE records ADD COLUMN cache_write_5m INTEGER;
ALTER TABLE records ADD COLUMN cache_write_1h INTEGER;
ALTER TABLE records ADD COLUMN speed TEXT;
ALTER TABLE records ADD COLUMN inference_geo TEXT;
CREATE TABLE read_files(
  source INTEGER PRIMARY KEY REFERENCES sources(id),
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  head_check BLOB NOT NULL,
  resume_line INTEGER NOT NULL,
  whole INTEGER NOT NULL DEFAULT 1);
)sql";

// Version 3: sums of the records no log reaches any more, over spans of
// local days (see span_sums), so that a report adds up sums for that past
// instead of reading every record of it; `summed_spans` lists the spans
// summed, empty ones too. Records are found by their time for the stretch
// after them (HISTORY_TIME_INDEX). The sums start empty: the first report,
// which knows its zone and how far the logs reach, makes them, and the index
// of a migrated archive, so that no run that merely opens the archive (a
// status line) pays for a year of records.
constexpr std::string_view kToVersion3 = R"sql(
CREATE TABLE summed_spans(
  start INTEGER NOT NULL,
  end INTEGER NOT NULL,
  PRIMARY KEY(start, end)) WITHOUT ROWID;
CREATE INDEX summed_spans_by_end ON summed_spans(end);
CREATE TABLE span_sums(
  start INTEGER NOT NULL,
  end INTEGER NOT NULL,
  machine INTEGER NOT NULL REFERENCES machines(id),
  model INTEGER NOT NULL REFERENCES models(id),
  project INTEGER NOT NULL REFERENCES projects(id),
  fast INTEGER NOT NULL,
  us INTEGER NOT NULL,
  responses INTEGER NOT NULL,
  logged_responses INTEGER NOT NULL,
  logged_cost INTEGER NOT NULL,
  input INTEGER NOT NULL,
  output INTEGER NOT NULL,
  cache_read INTEGER NOT NULL,
  cache_write INTEGER NOT NULL,
  priced_input INTEGER NOT NULL,
  priced_output INTEGER NOT NULL,
  priced_write INTEGER NOT NULL,
  priced_write_1h INTEGER NOT NULL,
  priced_read INTEGER NOT NULL,
  fifths INTEGER NOT NULL,
  PRIMARY KEY(start, end, machine, model, project, fast, us)) WITHOUT ROWID;
CREATE INDEX span_sums_by_end ON span_sums(end);
)sql";

// Step i brings version i + 1 to version i + 2.
constexpr std::array<std::string_view, 2> kSteps = {kToVersion2, kToVersion3};

}  // namespace

const std::string_view HISTORY_TIME_INDEX =
    "CREATE INDEX IF NOT EXISTS records_by_time ON records(time)";

int history_schema_version(SqliteDatabase& db) {
  return static_cast<int>(db.query_int64("PRAGMA user_version").value_or(0));
}

void upgrade_history_schema(SqliteDatabase& db, int from, int to) {
  const bool fresh = from == 0;
  if (fresh) {
    db.exec(fmt::format("PRAGMA application_id = {}", HISTORY_APPLICATION_ID));
    db.exec(std::string(HISTORY_SCHEMA_V1));
    from = 1;
  }
  for (int version = from; version < to; ++version) {
    db.exec(std::string(kSteps.at(static_cast<std::size_t>(version - 1))));
  }
  if (fresh && to >= 3) db.exec(std::string(HISTORY_TIME_INDEX));
  db.exec(fmt::format("PRAGMA user_version = {}", to));
}

}  // namespace quarsmith
