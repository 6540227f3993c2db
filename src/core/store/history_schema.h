#pragma once

// The history archive's tables, version by version. A new archive is made
// as the first version and brought up through every step after it, so a new
// archive and a migrated one are the same. Steps are only ever added.

#include <cstdint>
#include <string_view>

#include "core/store/sqlite_db.h"

namespace quarsmith {

/// Marks a database file as this program's archive (SQLite's application
/// id): "QSMH".
inline constexpr std::int64_t HISTORY_APPLICATION_ID = 0x51534D48;

/// The tables of the first version, as it made them.
extern const std::string_view HISTORY_SCHEMA_V1;

/// Finds records by their time; made with a new archive, and by the first
/// report over a migrated one.
extern const std::string_view HISTORY_TIME_INDEX;

/// The schema version of `db` (SQLite's user_version; 0 for a new file).
int history_schema_version(SqliteDatabase& db);

/// Brings `db` from version `from` (0: an empty file) to `to`, inside the
/// caller's transaction.
void upgrade_history_schema(SqliteDatabase& db, int from, int to);

}  // namespace quarsmith
