#include "core/store/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

namespace quarsmith {

namespace {

[[noreturn]] void fail(sqlite3* db, int code) {
  std::string message = sqlite3_errstr(code);
  if (db != nullptr) {
    const int extended = sqlite3_extended_errcode(db);
    if ((extended & 0xff) == (code & 0xff)) code = extended;
    message = sqlite3_errmsg(db);
  }
  throw SqliteError(code, message);
}

}  // namespace

bool SqliteError::damaged() const {
  return primary() == SQLITE_CORRUPT || primary() == SQLITE_NOTADB;
}

bool SqliteError::busy() const {
  return primary() == SQLITE_BUSY || primary() == SQLITE_LOCKED;
}

bool SqliteError::no_room() const {
  // A file-size limit shows as a failed write; a full disk as SQLITE_FULL.
  return primary() == SQLITE_FULL || code_ == SQLITE_IOERR_WRITE || code_ == SQLITE_IOERR_FSYNC ||
         code_ == SQLITE_IOERR_TRUNCATE || code_ == SQLITE_IOERR_SHMSIZE;
}

void check_sqlite(sqlite3* db, int code) {
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) fail(db, code);
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db), statement_(nullptr) {
  check_sqlite(
      db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr));
}

SqliteStatement::~SqliteStatement() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  check_sqlite(db_, sqlite3_bind_int64(statement_, index, value));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
  check_sqlite(db_, sqlite3_bind_double(statement_, index, value));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  check_sqlite(db_, sqlite3_bind_text64(statement_, index, text.data(), text.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, const void* data, std::size_t size) {
  check_sqlite(db_, sqlite3_bind_blob64(statement_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
  check_sqlite(db_, sqlite3_bind_null(statement_, index));
  return *this;
}

bool SqliteStatement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement is made ready again, so that a caller who goes on after a
  // busy database may run it once more.
  sqlite3_reset(statement_);
  fail(db_, code);
}

void SqliteStatement::reset() {
  sqlite3_reset(statement_);
}

bool SqliteStatement::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::int64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::real(int column) const {
  return sqlite3_column_double(statement_, column);
}

std::string_view SqliteStatement::text(int column) const {
  const unsigned char* data = sqlite3_column_text(statement_, column);
  if (data == nullptr) return {};
  return {reinterpret_cast<const char*>(data),
          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::string_view SqliteStatement::blob(int column) const {
  const void* data = sqlite3_column_blob(statement_, column);
  if (data == nullptr) return {};
  return {static_cast<const char*>(data),
          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::optional<std::int64_t> SqliteStatement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::optional<double> SqliteStatement::optional_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

std::optional<std::string> SqliteStatement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return std::string(text(column));
}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path, Mode mode) {
  const int flags = (mode == Mode::READ_ONLY ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    // The handle is made even when opening fails, and tells why.
    const SqliteError error(code, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
    sqlite3_close(db_);
    db_ = nullptr;
    throw error;
  }
  sqlite3_extended_result_codes(db_, 1);
  // A run that closes the file leaves the journal for a later commit's
  // checkpoint (SQLite makes one once the journal holds 1000 pages): a status
  // line that adds a few records then pays no copy and no sync.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

SqliteDatabase::~SqliteDatabase() {
  // Statements are finalized by their owners before; close_v2 would wait
  // for any left over.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

void SqliteDatabase::exec(const std::string& sql) {
  check_sqlite(db_, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr));
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
  return SqliteStatement(db_, sql);
}

std::optional<std::int64_t> SqliteDatabase::query_int64(std::string_view sql) {
  SqliteStatement statement = prepare(sql);
  if (!statement.step()) return std::nullopt;
  return statement.optional_int64(0);
}

std::optional<std::string> SqliteDatabase::query_text(std::string_view sql) {
  SqliteStatement statement = prepare(sql);
  if (!statement.step()) return std::nullopt;
  return statement.optional_text(0);
}

void SqliteDatabase::busy_timeout(int milliseconds) {
  check_sqlite(db_, sqlite3_busy_timeout(db_, milliseconds));
}

std::int64_t SqliteDatabase::changes() const {
  return sqlite3_changes64(db_);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) {
  db_.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  if (!open_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (const SqliteError&) {
    // A failed statement may have rolled the transaction back already.
  }
}

void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

}  // namespace quarsmith
