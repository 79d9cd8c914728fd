/*
 * Wraps the SQLite C interface: Database owns a connection, Statement owns one prepared statement
 * plus a raw connection pointer used for error text, and Transaction issues BEGIN, COMMIT and
 * ROLLBACK through a Database. Bind failures are recorded rather than returned, so binds can be
 * chained and step reports them.
 */
#include "lib/db.hpp"

#include <sqlite3.h>

namespace va {

namespace {
// code keeps the primary result in the low eight bits; with no connection handle, the extended
// code falls back to rc and the message to SQLite's generic text for rc.
DbError error_of(sqlite3* db, int rc) {
  DbError e;
  e.code = rc & 0xff;
  e.extended_code = db ? sqlite3_extended_errcode(db) : rc;
  e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return e;
}
}  // namespace

Statement::Statement(Statement&& o) noexcept
    : bind_error_(std::move(o.bind_error_)), bind_failed_(o.bind_failed_), stmt_(o.stmt_), db_(o.db_) {
  o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    db_ = o.db_;
    bind_error_ = std::move(o.bind_error_);
    bind_failed_ = o.bind_failed_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// Only the first failing bind is kept; later failures leave bind_error_ as it is, so step reports
// the earliest cause.
#define VA_BIND(call)                              \
  do {                                             \
    int rc_ = (call);                              \
    if (rc_ != SQLITE_OK && !bind_failed_) {       \
      bind_failed_ = true;                         \
      bind_error_ = error_of(db_, rc_);            \
    }                                              \
  } while (0)

Statement& Statement::bind(int index, int64_t v) {
  VA_BIND(sqlite3_bind_int64(stmt_, index, v));
  return *this;
}
Statement& Statement::bind(int index, double v) {
  VA_BIND(sqlite3_bind_double(stmt_, index, v));
  return *this;
}
Statement& Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so v may end before the statement runs.
  VA_BIND(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind_blob(int index, const void* data, size_t size) {
  // A null pointer would bind SQL NULL, so an empty blob passes a pointer to an empty literal and
  // binds as a zero-length blob.
  VA_BIND(sqlite3_bind_blob64(stmt_, index, size ? data : "", size, SQLITE_TRANSIENT));
  return *this;
}
Statement& Statement::bind_null(int index) {
  VA_BIND(sqlite3_bind_null(stmt_, index));
  return *this;
}
#undef VA_BIND

DbResult<bool> Statement::step() {
  // A recorded bind failure keeps the statement from running until reset.
  if (bind_failed_) return tl::unexpected(bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(error_of(db_, rc));
}

DbResult<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return tl::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  // Clears every parameter to NULL and forgets the recorded bind failure, so the statement can be
  // bound afresh and run again.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_failed_ = false;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

std::string Statement::column_text(int col) const {
  // The text pointer is fetched before the byte count, as converting a value to text can change
  // its length; a NULL column yields an empty string.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::vector<uint8_t> Statement::column_blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  auto b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

Database::Database(Database&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

DbResult<Database> Database::open(const std::string& path) {
  sqlite3* raw = nullptr;
  // FULLMUTEX opens the connection in serialized mode, so one handle may be shared across threads.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can return a handle even when opening fails; it carries the message and is still
    // closed.
    DbError e = error_of(raw, rc);
    e.code = rc & 0xff;
    if (raw) sqlite3_close_v2(raw);
    return tl::unexpected(e);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return Database(raw);
}

namespace {

// What a closed connection answers: nothing reaches SQLite with a handle that is gone.
DbError closed_error() { return DbError{SQLITE_MISUSE, SQLITE_MISUSE, "database connection is closed"}; }

}  // namespace

DbResult<void> Database::close() {
  if (!db_) return {};
  sqlite3* db = db_;
  // The member is cleared first, so exec and prepare see a closed connection even when closing
  // fails.
  db_ = nullptr;
  int rc = sqlite3_close(db);
  if (rc == SQLITE_OK) return {};
  // A statement still prepared somewhere keeps the connection busy: it is released with that
  // statement's end, and this object never hands it out again.
  DbError e = error_of(db, rc);
  sqlite3_close_v2(db);
  return tl::unexpected(e);
}

DbResult<void> Database::exec(const std::string& sql) {
  if (!db_) return tl::unexpected(closed_error());
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  // SQLite's allocated error text is freed at once; the result's message is read from the
  // connection instead.
  if (msg) sqlite3_free(msg);
  if (rc != SQLITE_OK) return tl::unexpected(error_of(db_, rc));
  return {};
}

DbResult<Statement> Database::prepare(std::string_view sql) {
  if (!db_) return tl::unexpected(closed_error());
  sqlite3_stmt* stmt = nullptr;
  // The explicit length lets a string_view without a terminating NUL be prepared; only the first
  // statement is compiled, as the tail is discarded.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return tl::unexpected(error_of(db_, rc));
  }
  return Statement(stmt, db_);
}

int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }
DbError Database::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

DbResult<Transaction> Transaction::begin(Database& db, bool immediate) {
  // IMMEDIATE takes the write lock at BEGIN, so contention shows up here rather than at the first
  // write.
  auto r = db.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return tl::unexpected(r.error());
  return Transaction(&db);
}

DbResult<void> Transaction::commit() {
  if (!db_) return {};
  auto r = db_->exec("COMMIT");
  // db_ is cleared only on success, so a failed COMMIT still rolls back in the destructor, and a
  // second commit does nothing.
  if (r) db_ = nullptr;
  return r;
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

}  // namespace va
