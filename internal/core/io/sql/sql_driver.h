// The small driver interface behind the database types: a driver opens
// connections for a data-source text; a connection runs statements and
// queries with positional arguments; a query gives a result set of cells.
// The three drivers (sqlite, postgres, mysql) live in their own .cpp files
// so their library headers stay out of everything else. The pool that
// hands connections to tasks is sql_pool.h.
//
// Threading: one connection is used by one thread at a time (the pool sees
// to that). A result set may be closed from another thread than the one
// that read it (a dropped iterator); drivers whose result sets still read
// from their connection say so with holdsConnection(), and those whose
// connection can run nothing else meanwhile with takesConnection().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/value.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

// One cell as a driver delivers it, before it becomes a language value.
struct SqlCell {
  enum class Kind : uint8_t { Null, Bool, Int, Uint, Float32, Float64, Text, Bytes, Other };
  Kind kind = Kind::Null;
  int64_t i = 0;      // Bool (0/1), Int
  uint64_t u = 0;     // Uint
  double f = 0;       // Float32 (already widened), Float64
  std::string bytes;  // Text, Bytes
  Value other;        // Other: passed through as it is (a DateTime)

  static SqlCell null() { return {}; }
  static SqlCell boolean(bool b) { SqlCell c; c.kind = Kind::Bool; c.i = b; return c; }
  static SqlCell integer(int64_t v) { SqlCell c; c.kind = Kind::Int; c.i = v; return c; }
  static SqlCell uinteger(uint64_t v) { SqlCell c; c.kind = Kind::Uint; c.u = v; return c; }
  static SqlCell float32(float v) { SqlCell c; c.kind = Kind::Float32; c.f = v; return c; }
  static SqlCell float64(double v) { SqlCell c; c.kind = Kind::Float64; c.f = v; return c; }
  static SqlCell text(std::string s) { SqlCell c; c.kind = Kind::Text; c.bytes = std::move(s); return c; }
  static SqlCell blob(std::string s) { SqlCell c; c.kind = Kind::Bytes; c.bytes = std::move(s); return c; }
  static SqlCell passThrough(Value v) { SqlCell c; c.kind = Kind::Other; c.other = std::move(v); return c; }
};

// Positional arguments, already checked by listAsSQLArgs: each is null, a
// Bool, Int, Uint, Float, String, DateTime or a ByteList (bound as bytes).
using SqlArgs = std::vector<Value>;

// What advancing a result set found: a row, or the end of the rows.
enum class SqlStep : uint8_t { Row, End };

class SqlRows {
 public:
  virtual ~SqlRows() = default;
  virtual const std::vector<std::string>& columnNames() const = 0;
  // The database type name of each column, in the driver's spelling.
  virtual std::vector<std::string> columnTypes() const = 0;
  // Advances to the next row. Only the end of the rows is End; a failure
  // while fetching (the engine's error, a break that ended the set) is the
  // error, never the end. After End or an error the set is done (closed)
  // and every later call gives End.
  virtual Result<SqlStep> next() = 0;
  // The current row, one cell per column.
  virtual Status scan(std::vector<SqlCell>& out) = 0;
  // True while reading still needs the connection that ran the query.
  virtual bool holdsConnection() const noexcept { return false; }
  // True while reading takes the whole connection: no other statement can
  // run on it, not even one of the task reading the rows, until the set is
  // done or closed (the pool hands such statements another connection).
  virtual bool takesConnection() const noexcept { return false; }
  // Lets go of whatever the set still holds; idempotent.
  virtual void close() noexcept = 0;
};

class SqlConn {
 public:
  virtual ~SqlConn() = default;
  // A cheap check made before a statement is sent on a pooled connection:
  // false when the peer has gone away (the pool opens another).
  virtual bool alive() noexcept = 0;
  // True once a statement has found the connection broken.
  virtual bool broken() const noexcept = 0;
  virtual Status ping() = 0;
  virtual Status exec(const std::string& sql, const SqlArgs& args) = 0;
  virtual Result<std::unique_ptr<SqlRows>> query(const std::string& sql, const SqlArgs& args) = 0;
  // Inside a transaction that a statement opened (BEGIN without COMMIT).
  virtual bool inTransaction() noexcept = 0;
  // Best effort: ends an open transaction.
  virtual void rollback() noexcept = 0;
};

// Whether the statements this thread runs may make the database engine
// open files by name (SQLite's ATTACH and VACUUM INTO): the database types
// open a scope with the running task's file bits around each statement, so a
// task refused FileRead or FileWrite never has a file opened on its behalf.
// Host code outside any scope may.
class SqlFileAccessScope {
 public:
  explicit SqlFileAccessScope(bool allowed) noexcept;
  ~SqlFileAccessScope();
  SqlFileAccessScope(const SqlFileAccessScope&) = delete;
  SqlFileAccessScope& operator=(const SqlFileAccessScope&) = delete;
  static bool allowed() noexcept;

 private:
  int outer_;
};

// The floor of every tree of tasks (SqlMemoryShare) under the process's
// allocation limit now.
int64_t sqliteTreeFloorBytes() noexcept;

// The memory that the databases SQLite holds in memory for the handles of
// one tree of tasks (a task and the tasks it starts, theirs too: their
// main, temp and attached databases, on every connection of every such
// handle) take together: the bytes of their pages. They draw on one bound,
// so a script that opens many of them, in as many tasks as it likes, is
// refused at that bound and leaves the rest of the engine's limit to every
// other statement. However much the other trees hold, each keeps a floor
// of its own (room for a few small tables), taken from a part of the bound
// set aside for floors; what passes its floor draws on the rest.
struct SqlMemoryShare {
  std::atomic<int64_t> bytes{0};
  // Fixed when the share is made, so that the part of its bytes counted
  // as its floor is counted in and given back alike.
  const int64_t floor = sqliteTreeFloorBytes();
};

// What a client library may read on behalf of the task that opened a
// handle, besides what the data source names: files of this machine
// (password, service and certificate files in their default places) and the
// process environment (the PostgreSQL client's PG* variables, MariaDB's
// MYSQL_PWD and MYSQL_UNIX_PORT). Kerberos, which a PostgreSQL server may
// ask for, reads both (KRB5CCNAME and the credential cache it names): it
// needs both rights. Every connection a handle's pool opens keeps the
// rights of the task that opened the handle; host code has them all.
// Loading code is a right of its own: a PostgreSQL key held by an OpenSSL
// engine has the engine's shared object loaded (the SysExec bit).
struct SqlClientRights {
  bool files = true;
  bool env = true;
  bool code = true;
  SqlClientRights(bool mayReadFiles = true, bool mayReadEnv = true, bool mayLoadCode = true) noexcept
      : files(mayReadFiles), env(mayReadEnv), code(mayLoadCode) {}
  // The share the connections' databases held in memory draw on: the
  // opener's. Null: each connection has one of its own.
  std::shared_ptr<SqlMemoryShare> memory;
  // The same as the SR bits refused, for a LibraryRightsScope.
  uint32_t refused() const noexcept {
    return (files ? 0 : SR::FileRead) | (env ? 0 : SR::Environment) | (code ? 0 : SR::SysExec);
  }
};

class SqlDriver {
 public:
  virtual ~SqlDriver() = default;
  virtual Result<std::unique_ptr<SqlConn>> open(const std::string& dsn, const SqlClientRights& rights) = 0;
  // True when every connection would see its own database (in-memory
  // SQLite): the pool then keeps one connection for the whole handle.
  virtual bool singleConnection(const std::string&) const noexcept { return false; }
  // True when the data-source text names files of this machine that the
  // client library would read while connecting (certificates, keys,
  // password files): opening it then needs FileRead.
  virtual bool namesClientFiles(const std::string&) { return false; }
  // True when the data source names a Unix socket by its path: connecting
  // tells whether the path exists, so opening it needs FileSystemRead.
  virtual bool namesLocalSocket(const std::string&) { return false; }
  // True when the data source has the client library load code into the
  // process (PostgreSQL's sslkey naming an OpenSSL engine): opening it then
  // needs SysExec, as running a program does.
  virtual bool loadsClientCode(const std::string&) { return false; }
};

class SharedLibrary;

// Empties this thread's queue of TLS errors, as the client library `lib`
// sees it: the OpenSSL it was built with (nothing happens for a library
// built with another TLS library). The client libraries word a failed TLS
// step by the oldest error in that queue, and leave in it what a failure of
// theirs did not take out: a connect that did not start with it empty would
// report an earlier connection's reason for its own failure. Every connect
// starts here.
void forgetEarlierTlsErrors(SharedLibrary& lib) noexcept;

// The driver registered under key, or null.
SqlDriver* sqlDriverFor(const std::string& key);

// The registration keys.
inline constexpr const char* kSqlPostgresKey = "postgres";
inline constexpr const char* kSqlMysqlKey = "mysql";
inline constexpr const char* kSqlSqliteKey = "sqlite";

// The drivers (one per file).
SqlDriver* sqliteDriver();
SqlDriver* postgresDriver();
SqlDriver* mysqlDriver();

// "sql: expected %d arguments, got %d": the placeholder count and the
// argument count differ.
Error sqlArgCountError(int64_t want, int64_t got);

// "sqlite: out of memory (the engine's limit is N bytes)": a statement took
// the database engine past the allocation limit of the process. A refusal
// (Error::refusal) a script may catch, as the allocation check's; every
// other error of a statement fails the run.
Error sqlMemoryLimitError();

}  // namespace wexel
