#pragma once

// A thin face over the SQLite library: a connection and its prepared
// statements as values that close themselves, and failures as exceptions
// that carry the library's result code, so that callers can tell a busy
// database from a full disk from a damaged file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quarsmith {

/// A failure of the SQLite library.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  /// The extended result code.
  int code() const { return code_; }
  /// The primary result code (SQLITE_BUSY, SQLITE_FULL, ...).
  int primary() const { return code_ & 0xff; }
  /// The file is no database, or a damaged one.
  bool damaged() const;
  /// Another connection holds the lock longer than the busy timeout.
  bool busy() const;
  /// Nothing more could be written: the disk, a quota or the size limit.
  bool no_room() const;

 private:
  int code_;
};

/// One prepared statement of a SqliteDatabase; must not outlive it.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  /// Parameters count from 1, as in SQL.
  SqliteStatement& bind(int index, std::int64_t value);
  SqliteStatement& bind(int index, double value);
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind_blob(int index, const void* data, std::size_t size);
  SqliteStatement& bind_null(int index);
  template <typename T>
  SqliteStatement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  /// Runs to the next row: true with a row to read, false when done.
  bool step();
  /// Ready to run again, with the bindings kept.
  void reset();

  /// Columns count from 0.
  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  /// Valid until the next step.
  std::string_view text(int column) const;
  std::string_view blob(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;
  std::optional<double> optional_real(int column) const;
  std::optional<std::string> optional_text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

/// One connection to a database file.
class SqliteDatabase {
 public:
  enum class Mode { READ_ONLY, READ_WRITE };

  /// Opens `path`, an existing file (never created here), never through a
  /// symbolic link. Throws SqliteError.
  SqliteDatabase(const std::filesystem::path& path, Mode mode);
  ~SqliteDatabase();
  SqliteDatabase(SqliteDatabase&& other) noexcept;
  SqliteDatabase& operator=(SqliteDatabase&&) = delete;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  /// Runs statements that return nothing the caller needs.
  void exec(const std::string& sql);
  SqliteStatement prepare(std::string_view sql);
  /// The first column of the first row of `sql`, or nothing without a row.
  std::optional<std::int64_t> query_int64(std::string_view sql);
  std::optional<std::string> query_text(std::string_view sql);
  /// Waits up to `milliseconds` for another connection's lock.
  void busy_timeout(int milliseconds);
  /// Rows changed by the last statement.
  std::int64_t changes() const;

 private:
  sqlite3* db_ = nullptr;
};

/// Throws SqliteError for a result code that is not success, row or done.
void check_sqlite(sqlite3* db, int code);

/// A transaction that rolls back unless committed.
class SqliteTransaction {
 public:
  /// BEGIN IMMEDIATE: takes the write lock at once, waiting as the busy
  /// timeout says, so that the transaction never fails half-way for a lock.
  explicit SqliteTransaction(SqliteDatabase& db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void commit();

 private:
  SqliteDatabase& db_;
  bool open_ = true;
};

}  // namespace quarsmith
