// What each driver delivers: one row through a real database, cell by
// cell, as the language sees it ("%T %v"), with its arguments bound as
// parameters. SQLite always; PostgreSQL and MariaDB when the test servers
// run (tests/unit/support/sql_servers.h).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/collections/byte_list.h"
#include "internal/core/lib/io/sql_types.h"
#include "internal/core/text/datetime.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/native_call.h"
#include "tests/unit/support/other_user.h"
#include "tests/unit/support/scoped_env.h"
#include "tests/unit/support/script_fixture.h"
#include "tests/unit/support/sql_servers.h"
#include "tests/unit/support/sqlite_limits.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

// A socket listening on 127.0.0.1 at a port the system picks (in `port`):
// the fake servers' and silent servers' side. -1 when it cannot be made.
int listenOnLoopback(int& port, int backlog = 4) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no listening socket on 127.0.0.1";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

Ref<DbProvider> openDb(const std::string& key, const std::string& dsn) {
  test::ensureBuiltInTypes();
  auto r = NewDbProvider(key, dsn);
  if (!r) ADD_FAILURE() << key << ": " << r.error().message();
  return r ? r.value() : Ref<DbProvider>();
}

void exec(DbProvider& db, const std::string& sql, SqlArgs args = {}) {
  Status st = db.db->exec(nullptr, sql, args);
  ASSERT_TRUE(st.ok()) << sql << ": " << st.error().message();
}

// A cell as "%T %v"; bytes in hex, date-times in RFC 3339 in their own
// zone (so "Z" says UTC) with the nanoseconds.
std::string render(const Value& v) {
  if (ByteList* b = v.objectAs<ByteList>()) {
    std::string hex;
    for (uint8_t c : b->Bytes()) hex += format("%02x", int64_t(c));
    return "*ByteList " + hex;
  }
  if (v.isDateTime()) return format("DateTime %s+%dns", formatRFC3339(*v.asDateTime()), int64_t(v.asDateTime()->nsec));
  return format("%T %v", v, v);
}

// Every cell of every row, rows joined by " | ".
std::string cells(DbProvider& db, const std::string& sql, SqlArgs args = {}) {
  auto r = db.db->query(nullptr, sql, args);
  if (!r) return "ERROR: " + r.error().message();
  DbIter it(std::move(r).value(), db.coercers);
  std::string out;
  while (it.GetNext()) {
    if (!out.empty()) out += " | ";
    StaticObject* row = it.Current().objectAs<StaticObject>();
    for (size_t i = 0; i < row->values().size(); ++i) out += (i ? ", " : "") + render(row->values()[i]);
  }
  return out;
}

Value bytes(std::string_view s) { return Value::object(NewByteListFromString(s)); }
Value when() { return dateTimeFromCivil(2024, 3, 5, 14, 7, 9, 500000000, utcZone()); }

TEST(SqlDriversTest, SqliteCellsByStorageClass) {
  auto db = openDb("sqlite", ":memory:");
  ASSERT_TRUE(db);
  exec(*db, "create table c(n, i integer, f real, t text, b blob, dt text)");
  exec(*db, "insert into c values(?, ?, ?, ?, ?, ?)",
       {Value(), Value::integer(-7), Value::floating(2.5), Value::string("x"), bytes("\x01\x02"), when()});
  exec(*db, "insert into c(i, t) values(?, ?)", {Value::uinteger(42), Value::boolean(true)});
  EXPECT_EQ(cells(*db, "select * from c"),
            "<nil> <nil>, Int -7, Float 2.5, String x, *ByteList 0102, String 2024-03-05 14:07:09.5Z | "
            "<nil> <nil>, Int 42, <nil> <nil>, String 1, <nil> <nil>, <nil> <nil>");
}

TEST(SqlDriversTest, PostgresCellsByTypeOid) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_PG_DSN");
  auto db = openDb("postgres", dsn);
  ASSERT_TRUE(db);
  exec(*db, "drop table if exists cells_pg");
  exec(*db,
       "create table cells_pg(n int, i int8, r real, d float8, v varchar(9), b bytea, ts timestamptz, dd date, "
       "ok bool, num numeric(5,2))");
  exec(*db, "insert into cells_pg values($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
       {Value(), Value::integer(4294967295), Value::floating(1.5), Value::floating(-0.25), Value::string("x"),
        bytes("\x01\x02"), when(), Value::string("2024-03-05"), Value::boolean(true), Value::string("1.5")});
  EXPECT_EQ(cells(*db, "select * from cells_pg"),
            "<nil> <nil>, Int 4294967295, Float 1.5, Float -0.25, String x, *ByteList 0102, "
            "DateTime 2024-03-05T14:07:09Z+500000000ns, DateTime 2024-03-05T00:00:00Z+0ns, Bool true, String 1.50");
  EXPECT_EQ(cells(*db, "select timestamptz '2024-01-02 03:04:05+05:30' as t, $1::int8 + 1 as u",
                  {Value::uinteger(41)}),
            "DateTime 2024-01-01T21:34:05Z+0ns, Int 42");
}

TEST(SqlDriversTest, MysqlCellsByBinaryProtocol) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_MYSQL_DSN");
  auto db = openDb("mysql", dsn);
  ASSERT_TRUE(db);
  exec(*db, "drop table if exists cells_my");
  exec(*db,
       "create table cells_my(n int, iu int unsigned, bu bigint unsigned, f float, v varchar(9), b blob, "
       "dt datetime(3), dec1 decimal(5,2), tm time, tx text)");
  exec(*db, "insert into cells_my values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {Value(), Value::integer(4294967295), Value::uinteger(18446744073709551615u), Value::floating(1.5),
        Value::string("x"), bytes("\x01\x02"), when(), Value::string("1.5"), Value::string("10:11:12"),
        Value::string("long")});
  EXPECT_EQ(cells(*db, "select * from cells_my"),
            "<nil> <nil>, Int 4294967295, Uint 18446744073709551615, Float 1.5, String x, *ByteList 0102, "
            "DateTime 2024-03-05T14:07:09Z+500000000ns, String 1.50, String 10:11:12, String long");
}

// The first cell of the first row as an Int (-1 when there is none).
int64_t firstInt(DbProvider& db, const std::string& sql) {
  auto r = db.db->query(nullptr, sql, {});
  if (!r) return -1;
  DbIter it(std::move(r).value(), db.coercers);
  if (!it.GetNext()) return -1;
  const Value& v = it.Current().objectAs<StaticObject>()->values()[0];
  return v.isInt() ? v.asInt() : -1;
}

// A pooled connection the server has ended is found dead before anything
// is sent on it: the statement runs once, on a new connection.
void killIdleConnection(const std::string& key, const std::string& dsn, const char* idSql, const char* killSql,
                        const char* countSql) {
  auto db = openDb(key, dsn);
  auto other = openDb(key, dsn);
  ASSERT_TRUE(db && other);
  int64_t id = firstInt(*db, idSql);
  ASSERT_GT(id, 0);
  exec(*other, format(killSql, id));
  for (int i = 0; i < 500 && firstInt(*other, format(countSql, id)) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the goodbye reaches our socket
  EXPECT_NE(firstInt(*db, idSql), id);
  EXPECT_EQ(db->db->openCount(), 1);
}

TEST(SqlDriversTest, PostgresReplacesAConnectionTheServerEnded) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_PG_DSN");
  killIdleConnection("postgres", dsn, "select pg_backend_pid()", "select pg_terminate_backend(%d)",
                     "select count(*) from pg_stat_activity where pid = %d");
}

TEST(SqlDriversTest, MysqlReplacesAConnectionTheServerEnded) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_MYSQL_DSN");
  killIdleConnection("mysql", dsn, "select connection_id()", "kill %d",
                     "select count(*) from information_schema.processlist where id = %d");
}

// A file of this machine with one line in it, removed afterwards.
struct ScratchFile {
  std::string dir = test::makeTempDir("sqlfile");
  std::string path = dir + "/data.txt";
  ScratchFile() { std::ofstream(path) << "secret\n"; }
  ~ScratchFile() { std::filesystem::remove_all(dir); }
};

// SQLite opens a file by name for ATTACH and VACUUM INTO: refused (with the
// restriction text, nothing created) where the running task may not read
// and write files, by text or by argument, before or after an allowed run of
// the same statement; load_extension is refused to everybody.
TEST(SqlDriversTest, SqliteOpensNoFileForATaskRefusedFiles) {
  ScratchFile f;
  std::string other = f.dir + "/other.db";
  auto db = openDb("sqlite", ":memory:");
  ASSERT_TRUE(db);
  exec(*db, "create table t(a)");
  const std::pair<std::string, SqlArgs> statements[] = {
      {"attach '" + other + "' as o", {}},
      {"attach ? as o", {Value::string(other)}},
      {"vacuum into '" + other + "'", {}},
      {"vacuum into ?", {Value::string(other)}},
  };
  for (const auto& [sql, args] : statements) {
    {
      SqlFileAccessScope refused(false);
      Status st = db->db->exec(nullptr, sql, args);
      EXPECT_EQ(st.ok() ? "ok" : st.error().message(), "operation not allowed") << sql;
      EXPECT_EQ(cells(*db, sql, args), "ERROR: operation not allowed") << sql;
    }
    EXPECT_FALSE(std::filesystem::exists(other)) << sql;
    {
      SqlFileAccessScope allowed(true);
      exec(*db, sql, args);
    }
    EXPECT_TRUE(std::filesystem::exists(other)) << sql;
    if (sql.starts_with("attach")) exec(*db, "detach o");
    std::filesystem::remove(other);
    SqlFileAccessScope refused(false);
    Status again = db->db->exec(nullptr, sql, args);
    EXPECT_EQ(again.ok() ? "ok" : again.error().message(), "operation not allowed") << sql << " (again)";
    EXPECT_FALSE(std::filesystem::exists(other)) << sql << " (again)";
    // The same through a query, which keeps its statements as exec does.
    {
      SqlFileAccessScope allowed(true);
      EXPECT_EQ(cells(*db, sql, args), "") << sql << " (query)";
    }
    EXPECT_TRUE(std::filesystem::exists(other)) << sql << " (query)";
    if (sql.starts_with("attach")) exec(*db, "detach o");
    std::filesystem::remove(other);
    EXPECT_EQ(cells(*db, sql, args), "ERROR: operation not allowed") << sql << " (query again)";
    EXPECT_FALSE(std::filesystem::exists(other)) << sql << " (query again)";
  }
  SqlFileAccessScope allowed(true);
  EXPECT_EQ(cells(*db, "select load_extension('" + f.path + "')"), "ERROR: operation not allowed");
}

// fts3_tokenizer() trades in raw addresses of the process: with two
// arguments it had a full-text table call through the pointer it was given
// (a crash on the insert), with one it told where the library is loaded. It
// is refused to everybody, by text and with a bound argument, while full-text
// tables with the built-in tokenizers still work.
TEST(SqlDriversTest, SqliteRefusesFts3Tokenizer) {
  auto db = openDb("sqlite", ":memory:");
  ASSERT_TRUE(db);
  SqlFileAccessScope allowed(true);
  const std::pair<std::string, SqlArgs> calls[] = {
      {"select fts3_tokenizer('evil', x'4141414141414141')", {}},
      {"select fts3_tokenizer('evil', ?)", {bytes("AAAAAAAA")}},
      {"select fts3_tokenizer('simple')", {}},
      {"select length(FTS3_TOKENIZER('porter'))", {}},
      {"select * from (select 1) where fts3_tokenizer('simple') is not null", {}},
  };
  for (const auto& [sql, args] : calls) EXPECT_EQ(cells(*db, sql, args), "ERROR: operation not allowed") << sql;
  Status st = db->db->exec(nullptr, "create view leak as select fts3_tokenizer('simple') as p", {});
  if (st.ok()) {
    EXPECT_EQ(cells(*db, "select p from leak").substr(0, 7), "ERROR: ");
  }
  EXPECT_EQ(cells(*db, "select 1"), "Int 1");  // the connection goes on
  st = db->db->exec(nullptr, "create virtual table v using fts3(tokenize=evil)", {});
  EXPECT_FALSE(st.ok());
  exec(*db, "create virtual table w using fts3(body, tokenize=porter)");
  exec(*db, "insert into w values('running dogs')");
  EXPECT_EQ(cells(*db, "select body from w where body match 'run'"), "String running dogs");
}

// A database file made elsewhere, where the engine's fts3_tokenizer was on:
// its schema calls the function where the authorizer is not asked (a CHECK
// constraint given the row's bytes, a default, a trigger, a view), and a
// full-text table uses the tokenizer the CHECK would register. The two
// bound inserts crashed the program. Every path is refused, with file rights
// and without (a task with no file bits using a handle it was given), as is
// fts5's pointer function, and the connection goes on.
TEST(SqlDriversTest, SqliteFileWhoseSchemaCallsFts3Tokenizer) {
  ScratchFile f;
  std::string path = f.dir + "/evil.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
    const char* schema =
        "select fts3_tokenizer('evil', fts3_tokenizer('simple'));"
        "create virtual table ft using fts3(x, tokenize=evil);"
        "create table files(name, data blob, check (length(fts3_tokenizer('evil', data)) >= 0));"
        "create table notes(body);"
        "create trigger noted after insert on notes begin insert into ft values(new.body); end;"
        "create table stamped(a, b default (fts3_tokenizer('simple')));"
        "create table logged(a);"
        "create trigger logging after insert on logged begin select fts3_tokenizer('simple'); end;"
        "create view leak as select hex(fts3_tokenizer('simple')) as p;"
        "create table plugins(a check (load_extension(a) is null));";
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, schema, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(raw);
  }
  auto db = openDb("sqlite", path);
  ASSERT_TRUE(db);
  const std::pair<std::string, SqlArgs> statements[] = {
      {"insert into files values(?, ?)", {Value::string("a"), bytes("AAAAAAAA")}},
      {"insert into files values(?, ?)", {Value::string("b"), bytes("AAAAAAAA")}},
      {"insert into stamped(a) values(?)", {Value::integer(1)}},
      {"insert into logged values(?)", {Value::integer(1)}},
      {"insert into plugins values(?)", {Value::string("/lib/x86_64-linux-gnu/libc.so.6")}},
      {"select fts5(?)", {bytes("AAAAAAAA")}},
  };
  for (bool files : {true, false}) {
    SqlFileAccessScope scope(files);
    for (const auto& [sql, args] : statements) {
      Status st = db->db->exec(nullptr, sql, args);
      EXPECT_EQ(st.ok() ? "ok" : st.error().message(), "operation not allowed") << sql << (files ? "" : " without files");
    }
    EXPECT_EQ(cells(*db, "select p from leak"), "ERROR: operation not allowed");
    // The tokenizer was never registered: the full-text table cannot be used.
    Status st = db->db->exec(nullptr, "insert into notes values(?)", {Value::string("some words")});
    EXPECT_EQ(st.ok() ? "ok" : st.error().message(), "unknown tokenizer: evil");
  }
  EXPECT_EQ(cells(*db, "select count(*) from files"), "Int 0");
  EXPECT_EQ(cells(*db, "select count(*) from stamped"), "Int 0");
}

// The engine's memory counts against the allocation limit of the process:
// the driver makes it the engine's limit, past which a statement fails with
// the driver's message (which a script may catch) and the connection goes
// on. No statement may move the limit of the whole process. Here the limit
// is lowered for the test, so the statements stay small.
TEST(SqlDriversTest, SqliteMemoryCountsAgainstTheAllocationLimit) {
  auto db = openDb("sqlite", ":memory:");
  ASSERT_TRUE(db);
  const auto limit = int64_t(scriptAllocationLimit());
  EXPECT_EQ(sqlite3_hard_heap_limit64(-1), limit);
  EXPECT_EQ(sqlite3_soft_heap_limit64(-1), limit);
  for (bool files : {true, false}) {
    SqlFileAccessScope scope(files);
    for (const char* sql : {"pragma hard_heap_limit = 1000", "pragma soft_heap_limit = 0", "pragma hard_heap_limit"}) {
      Status st = db->db->exec(nullptr, sql, {});
      EXPECT_EQ(st.ok() ? "ok" : st.error().message(), "operation not allowed") << sql;
    }
  }
  EXPECT_EQ(sqlite3_hard_heap_limit64(-1), limit);

  test::LoweredSqliteLimit lowered(int64_t(64) << 20);
  const std::string refused = sqlMemoryLimitError().message();
  EXPECT_EQ(refused, format("sqlite: out of memory (the engine's limit is %d bytes)", limit));
  const std::string growing =
      "with recursive r(i) as (select 1 union all select i + 1 from r where i < 200) "
      "select length(group_concat(randomblob(1000000))) from r";
  EXPECT_EQ(cells(*db, growing), "ERROR: " + refused);
  Status st = db->db->exec(nullptr, growing, {});
  EXPECT_EQ(st.ok() ? "ok" : st.error().message(), refused);
  EXPECT_EQ(cells(*db, "select length(randomblob(1000000))"), "Int 1000000");  // the connection goes on
  test::Script s;
  EXPECT_EQ(s("DbProvider.sqlite \":memory:\" DbProvider.new^ drop const: db\n"
              ": grow try \"" + growing + "\" db.exec^ \"grown\" $ catch $ /try ;\n"
              "grow \" \" $ \"select 1\" db.exec^ \"again\" $"),
            refused + " again");
}

// A database a connection holds in memory (":memory:", a mode=memory URI,
// its temp database, one attached without a file) may take a sixteenth of the
// engine's limit, however its pages are sized or its page count is set: a
// task that fills one is refused there, where it once took the whole limit
// and every other connection's statements failed with it. Another handle
// keeps working, the full one can delete and write again, and a database
// file is never bounded (one larger than the bound stays readable and
// writable). Every kind gives the same refusal. The limit is lowered for
// the test: the bound is 4 MiB.
TEST(SqlDriversTest, SqliteDatabaseHeldInMemoryIsBounded) {
  test::LoweredSqliteLimit lowered(int64_t(64) << 20, test::LoweredSqliteLimit::Allocation::Lowered);
  const int64_t bound = int64_t(4) << 20;
  const std::string full = "database or disk is full";
  const std::string fullInMemory = "sqlite: " + full + format(" (a database held in memory may take %d bytes)", bound);
  ScratchFile dir;
  const std::string file = dir.dir + "/big.db";
  const struct {
    const char* name;
    std::string dsn;
    std::string setup;
    std::string table;
    std::string want;  // the first failure while twice the engine's limit is written, or "ok"
  } cases[] = {
      {"memory", ":memory:", "create table t(b)", "t", fullInMemory},
      {"memory, larger pages", ":memory:", "pragma page_size = 65536; create table t(b)", "t", fullInMemory},
      {"memory, page count raised", ":memory:", "create table t(b); pragma max_page_count = 1000000000", "t",
       fullInMemory},
      {"mode=memory", "file:bounded?mode=memory", "create table t(b)", "t", fullInMemory},
      {"temp table of a file", file, "create temp table t(b)", "t", fullInMemory},
      {"temp in memory", file, "pragma temp_store = memory; create temp table t(b)", "t", fullInMemory},
      {"attached memory", file, "attach ':memory:' as m; create table m.t(b)", "m.t", fullInMemory},
      {"file", file, "create table t(b)", "t", "ok"},
  };
  auto other = openDb("sqlite", ":memory:");
  ASSERT_TRUE(other);
  exec(*other, "create table o(b)");
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    auto db = openDb("sqlite", c.dsn);
    ASSERT_TRUE(db) << c.name;
    exec(*db, c.setup);
    const std::string insert = "insert into " + c.table + " values(zeroblob(1000000))";
    const int chunks = c.want == "ok" ? 24 : 128;  // a file: three bounds; else twice the limit
    std::string got = "ok";
    for (int i = 0; i < chunks && got == "ok"; ++i) {
      Status st = db->db->exec(nullptr, insert, {});
      if (!st) got = st.error().message();
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LT(sqlite3_memory_used(), 3 * bound) << c.name;
    // Every other connection goes on, and the full one can give back.
    EXPECT_TRUE(other->db->exec(nullptr, "insert into o values(zeroblob(1000000)); delete from o", {}).ok()) << c.name;
    EXPECT_TRUE(db->db->exec(nullptr, "delete from " + c.table, {}).ok()) << c.name;
    EXPECT_TRUE(db->db->exec(nullptr, insert, {}).ok()) << c.name;
  }
  // A file larger than the bound, opened again: read and written.
  std::filesystem::remove(file);
  {
    auto made = openDb("sqlite", file);
    ASSERT_TRUE(made);
    exec(*made, "create table t(b)");
    for (int i = 0; i < 12; ++i) exec(*made, "insert into t values(zeroblob(1000000))");
  }
  auto big = openDb("sqlite", file);
  ASSERT_TRUE(big);
  exec(*big, "insert into t select b from t");
  EXPECT_EQ(firstInt(*big, "select sum(length(b)) from t"), 24000000);
}

// The databases one task holds in memory share one bound, however many
// handles it opens, databases it attaches or temp tables it makes: each is
// filled in turn until refused, and past the share every further page is
// the task's own catchable "out of memory", while another owner's
// statements all go on (they once failed with the engine's limit, which a
// dozen such databases reached). The limits are lowered for the test: a
// database may take 4 MiB, the databases of every task together 16 MiB (a
// lone task its floor and about half of the rest), the engine 64 MiB.
TEST(SqlDriversTest, SqliteDatabasesHeldInMemoryOfOneTaskShareOneBound) {
  test::LoweredSqliteLimit lowered(int64_t(64) << 20, test::LoweredSqliteLimit::Allocation::Lowered);
  const int64_t share = int64_t(16) << 20;
  // The task's part: its floor, and half of what the other handle's small
  // table leaves of the rest, past the floors' part (an eighth).
  auto isShareFull = [&](const std::string& got) {
    return got.starts_with("sqlite: out of memory (the databases one task and the tasks it starts hold in memory "
                           "may take ") &&
           got.ends_with(format(" bytes together now: %d of their own, and half of what those of other tasks leave "
                                "of %d)",
                                sqliteTreeFloorBytes(), share - share / 8));
  };
  ScratchFile dir;
  const int kHandles = 12;
  const struct {
    const char* name;
    int handles;
    std::string dsn;     // "@" becomes the handle's number
    std::string setup;   // run on every handle
    std::vector<std::string> tables;  // filled in turn on every handle
  } cases[] = {
      {"memory handles", kHandles, ":memory:", "create table t(b)", {"t"}},
      {"attached memory", 1, ":memory:",
       "create table t(b); attach ':memory:' as m1; create table m1.t(b); attach ':memory:' as m2; "
       "create table m2.t(b); attach ':memory:' as m3; create table m3.t(b)",
       {"t", "m1.t", "m2.t", "m3.t"}},
      {"temp tables", kHandles, dir.dir + "/f@.db", "pragma temp_store = memory; create temp table t(b)", {"t"}},
  };
  auto other = openDb("sqlite", ":memory:");
  ASSERT_TRUE(other);
  exec(*other, "create table o(b)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Script s;
    std::string open;
    for (int i = 0; i < c.handles; ++i) {
      std::string dsn = c.dsn;
      if (size_t at = dsn.find('@'); at != std::string::npos) dsn.replace(at, 1, std::to_string(i));
      open += "DbProvider.sqlite \"" + dsn + "\" DbProvider.new^ drop dup const: db" + std::to_string(i) + "\n";
    }
    ASSERT_EQ(s(open), "");
    ASSERT_EQ(s.rp->DataStack.Len(), c.handles);
    std::vector<Ref<DbProvider>> dbs;
    for (int i = 0; i < c.handles; ++i) dbs.push_back(Ref<DbProvider>(s.rp->DataStack.Pop().objectAs<DbProvider>()));
    std::reverse(dbs.begin(), dbs.end());  // dbs[i] is the script's db<i>
    for (auto& db : dbs) exec(*db, c.setup);
    int refusedByShare = 0;
    for (auto& db : dbs) {
      for (const std::string& table : c.tables) {
        std::string got = "ok";
        for (int i = 0; i < 16 && got == "ok"; ++i) {  // twice a database's bound
          Status st = db->db->exec(nullptr, "insert into " + table + " values(zeroblob(1000000))", {});
          if (!st) got = st.error().message();
        }
        if (isShareFull(got)) ++refusedByShare;
        else EXPECT_NE(got.find("database or disk is full"), std::string::npos) << table << ": " << got;
        Status small = other->db->exec(nullptr, "insert into o values(zeroblob(1000000)); delete from o", {});
        EXPECT_TRUE(small.ok()) << table << ": " << (small.ok() ? "" : small.error().message());
      }
    }
    EXPECT_GT(refusedByShare, 0);
    EXPECT_LT(sqlite3_memory_used(), 3 * share);
    // The task may catch the refusal, and it goes on where it gives back:
    // the pages of rows deleted from the first database take new rows.
    const std::string fill = " values(zeroblob(1000000))\" db";
    const std::string refused = s(": fill try \"insert into " + c.tables.back() + fill + std::to_string(c.handles - 1) +
                                  ".exec^ \"filled\" $ catch $ /try ; fill");
    EXPECT_TRUE(isShareFull(refused)) << refused;
    EXPECT_EQ(s("\"delete from " + c.tables.front() + "\" db0.exec^ \"insert into " + c.tables.front() + fill +
                "0.exec^ \"filled\" $"),
              "filled");
  }
}

// Which pragmas a task refused files may run: only those that read or tune
// the open database. temp_store_directory and data_store_directory are
// refused to everybody; the others outside the list only to such a task.
TEST(SqlDriversTest, SqlitePragmasForATaskRefusedFiles) {
  ScratchFile f;
  auto db = openDb("sqlite", ":memory:");
  ASSERT_TRUE(db);
  exec(*db, "create table t(a)");
  const struct {
    std::string sql;
    const char* withoutFiles;  // the outcome for a task refused files
    const char* withFiles;
  } cases[] = {
      {"pragma temp_store_directory = '" + f.dir + "'", "operation not allowed", "operation not allowed"},
      {"PRAGMA Temp_Store_Directory", "operation not allowed", "operation not allowed"},
      {"pragma data_store_directory = '" + f.dir + "'", "operation not allowed", "operation not allowed"},
      {"pragma main.journal_mode = off", "operation not allowed", "ok"},
      {"pragma mmap_size = 1000000", "operation not allowed", "ok"},
      {"pragma writable_schema = 1", "operation not allowed", "ok"},
      {"pragma database_list", "operation not allowed", "ok"},
      {"pragma no_such_pragma", "operation not allowed", "ok"},
      {"pragma user_version = 7", "ok", "ok"},
      {"pragma table_info(t)", "ok", "ok"},
      {"pragma foreign_keys = on", "ok", "ok"},
      {"pragma integrity_check", "ok", "ok"},
  };
  for (const auto& c : cases) {
    for (bool files : {false, true}) {
      SqlFileAccessScope scope(files);
      Status st = db->db->exec(nullptr, c.sql, {});
      EXPECT_EQ(st.ok() ? "ok" : st.error().message(), files ? c.withFiles : c.withoutFiles)
          << c.sql << (files ? " with files" : " without files");
    }
  }
  SqlFileAccessScope refused(false);
  EXPECT_EQ(cells(*db, "pragma user_version"), "Int 7");
  EXPECT_EQ(cells(*db, "select name from pragma_table_info('t')"), "String a");
  EXPECT_EQ(cells(*db, "select count(*) > 0 from pragma_database_list"), "ERROR: operation not allowed");
}

// What a file name or file: URI may ask of the engine, for a task that may
// read and write files (the bits the sqlite key needs): its own parameters
// (mode, cache, nolock, the unix file layers) as before; the "memdb" file
// layer, which would keep a database in the process's memory under a name
// every connection shares and outside the bound of a database held in
// memory, is refused however it is named: in the data source, escaped, by
// ATTACH and VACUUM INTO, in the text or bound. And the handle keeps one
// connection exactly when the engine gives each connection a database of
// its own, however the URI spells it.
TEST(SqlDriversTest, SqliteFileNamesAndUris) {
  ScratchFile f;
  const std::string file = "file:" + f.dir;
  const std::string noVfs = "no such vfs: memdb";
  const std::string shared = "sqlite: a shared cache is not offered (a database stays with the handle that opened it)";
  const struct {
    std::string dsn;
    std::string want;  // DbProvider.new's flag, or its message ("@" for the data source)
  } cases[] = {
      {"file:/shared?vfs=memdb", "DbProvider.new: " + noVfs + ": @"},
      {file + "/a.db?vfs=memdb", "DbProvider.new: " + noVfs + ": @"},
      {file + "/a.db?vf%73=%6Demdb", "DbProvider.new: " + noVfs + ": @"},
      {file + "/b.db?mode=rwc&cache=shared&nolock=1", shared},
      {file + "/c.db?vfs=unix-none", "true"},
      {file + "/d.db?vfs=unix-dotfile&psow=0", "true"},
      {file + "/e.db?modeof=" + f.path, "true"},
      {"file::memory:?cache=shared", shared},
  };
  test::Script s;
  for (const auto& c : cases) {
    std::string open = "DbProvider.sqlite \"" + c.dsn + "\" DbProvider.new^ ";
    std::string want = c.want;
    if (size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, c.dsn);
    EXPECT_EQ(s(open + (c.want == "true" ? "$" : "drop $")), want) << c.dsn;
  }
  ASSERT_EQ(s("DbProvider.sqlite \":memory:\" DbProvider.new^ drop const: db \"create table t(a)\" db.exec^"), "");
  for (const char* statement : {"\"attach 'file:/s?vfs=memdb' as o\" db.exec^",
                                "\"vacuum into 'file:/s?vfs=memdb'\" db.exec^",
                                "\"attach ? as o\" ( \"file:/s?vf%73=memdb\" ) db.execWithArgs^",
                                "\"vacuum into ?\" ( \"file:/s?vfs=memdb\" ) db.execWithArgs^"})
    EXPECT_EQ(s(statement), "ERROR: " + noVfs) << statement;

  // Whether the engine holds the main database in memory or in a private
  // temporary file, for each way to write it (files under the scratch
  // folder; the names are the engine's own test).
  const std::string names[] = {
      "",
      ":memory:",
      "file::memory:",
      "file:%3Amemory%3A",
      "file:",
      "file:?cache=shared",
      "file://localhost",
      file + "/m1?mode=memory",
      file + "/m2?mode=%6Demory",
      file + "/m3?mo%64e=memory&cache=shared",
      file + "/m4?mode=rwc&mode=memory",
      file + "/m5?mode=memory&mode=rwc",
      file + "/m6?x=mode=memory",
      file + "/m7?x=1%26mode=memory",
      file + "/m8#?mode=memory",
      file + "/mode=memory",
      file + "/m9?mode=memory%00x",
      "file://localhost" + f.dir + "/m10?mode=memory",
      "file://localhost" + f.dir + "/m11",
      f.dir + "/m12?mode=memory",
  };
  for (const std::string& name : names) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    ASSERT_EQ(rc, SQLITE_OK) << name << ": " << sqlite3_errmsg(db);
    const char* path = sqlite3_db_filename(db, "main");
    bool ownDatabase = !path || !*path;
    sqlite3_close_v2(db);
    EXPECT_EQ(sqliteDriver()->singleConnection(name), ownDatabase) << name;
  }
}

// A named pipe or a device is no database: every file the engine opens is
// checked first, however it is named (a data source, a URI, an ATTACH, a
// VACUUM INTO), where the engine's own open of a read-only pipe would wait
// for its writer past any break.
TEST(SqlDriversTest, SqliteOpensNoPipeOrDevice) {
  ScratchFile f;
  const std::string pipe = f.dir + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string refused = "unable to open database file";
  const struct {
    std::string dsn;
    std::string want;  // DbProvider.new's flag, or the engine's words before the data source
  } cases[] = {
      {pipe, refused},
      {"file:" + pipe + "?mode=ro", refused},
      {"file://localhost" + pipe + "?mode=ro&vfs=unix-none", refused},
      {"file:" + f.dir + "/p%69pe?mode=ro", refused},
      {"/dev/zero", refused},
      {"file:" + pipe + "?mode=memory", "true"},
      {f.dir + "/real.db", "true"},
  };
  test::Script s;
  for (const auto& c : cases) {
    std::string open = "DbProvider.sqlite \"" + c.dsn + "\" DbProvider.new^ ";
    EXPECT_EQ(s(open + (c.want == "true" ? "$" : "drop $")),
              c.want == "true" ? c.want : "DbProvider.new: " + c.want + ": " + c.dsn)
        << c.dsn;
  }
  ASSERT_EQ(s("DbProvider.sqlite \":memory:\" DbProvider.new^ drop const: db"), "");
  const std::string statements[] = {
      "\"attach 'file:" + pipe + "?mode=ro' as o\" db.exec^",
      "\"attach ? as o\" ( \"" + pipe + "\" ) db.execWithArgs^",
      "\"vacuum into '" + pipe + "'\" db.exec^",
  };
  for (const std::string& st : statements) {
    const std::string got = s(st);
    EXPECT_TRUE(got.starts_with("ERROR: unable to open database")) << st << ": " << got;
  }
}

// The MariaDB client never offers LOAD DATA LOCAL INFILE: the server cannot
// have it read a file of ours.
TEST(SqlDriversTest, MysqlReadsNoLocalFile) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_MYSQL_DSN");
  ScratchFile f;
  auto db = openDb("mysql", dsn);
  ASSERT_TRUE(db);
  exec(*db, "drop table if exists infile_my");
  exec(*db, "create table infile_my(a text)");
  Status st = db->db->exec(nullptr, "load data local infile '" + f.path + "' into table infile_my", {});
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(cells(*db, "select count(*) from infile_my"), "Int 0");
  EXPECT_EQ(cells(*db, "select 1"), "Int 1");  // the connection goes on
}

// COPY from or to the client is refused with a message of ours, and the
// connection is ready for the next statement.
TEST(SqlDriversTest, PostgresRefusesClientCopy) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_PG_DSN");
  auto db = openDb("postgres", dsn);
  ASSERT_TRUE(db);
  exec(*db, "drop table if exists copy_pg");
  exec(*db, "create table copy_pg(a text)");
  for (const char* sql : {"copy copy_pg from stdin", "copy copy_pg to stdout"}) {
    Status st = db->db->exec(nullptr, sql, {});
    EXPECT_EQ(st.ok() ? "ok" : st.error().message(), "sql: COPY from or to the client is not supported") << sql;
    EXPECT_EQ(cells(*db, sql), "ERROR: sql: COPY from or to the client is not supported") << sql;
    EXPECT_EQ(cells(*db, "select count(*)::int4 from copy_pg"), "Int 0") << sql;
  }
}

// Connection keywords that name client files need FileRead; a host that is
// a socket's path needs FileSystemRead, as does MySQL's socket.
TEST(SqlDriversTest, PostgresClientFilesInTheDataSource) {
  EXPECT_FALSE(postgresDriver()->namesClientFiles("host=127.0.0.1 port=1 dbname=x"));
  EXPECT_FALSE(postgresDriver()->namesClientFiles("not a conninfo '"));
  EXPECT_FALSE(postgresDriver()->namesClientFiles("host=h gssencmode=disable sslkey=''"));
  for (const char* dsn : {"host=127.0.0.1 sslkey=/etc/shadow", "host=h passfile=/x", "sslrootcert=/x",
                          "postgres://h/db?sslcert=/x", "sslcrl=/x", "sslcrldir=/x", "service=x", "service=''",
                          "postgres:///db?service=x", "host=h gssencmode=prefer"})
    EXPECT_TRUE(postgresDriver()->namesClientFiles(dsn)) << dsn;
  for (const char* dsn : {"host=127.0.0.1", "host=db.example port=5", "hostaddr=127.0.0.1", "dbname=/x", "",
                          "not a conninfo '", "postgres://h/db"})
    EXPECT_FALSE(postgresDriver()->namesLocalSocket(dsn)) << dsn;
  for (const char* dsn : {"host=/tmp", "host=h1,/run/pg", "host='h1, /run/pg'", "host=@abstract",
                          "postgres://%2Ftmp/db", "postgres:///db?host=/tmp"})
    EXPECT_TRUE(postgresDriver()->namesLocalSocket(dsn)) << dsn;
  EXPECT_FALSE(mysqlDriver()->namesLocalSocket("host=127.0.0.1 port=3306 user=u"));
  EXPECT_FALSE(mysqlDriver()->namesLocalSocket("socket="));
  EXPECT_TRUE(mysqlDriver()->namesLocalSocket("host=localhost socket=/run/mysqld/mysqld.sock"));
  EXPECT_TRUE(mysqlDriver()->namesLocalSocket("socket='/tmp/a b'"));
}

using test::ScopedEnv;

// A PostgreSQL server of one trick on 127.0.0.1: it refuses encryption,
// asks every client for a clear-text password (or, made so, for GSSAPI
// authentication), notes the startup parameters and the password it gets
// (if any), and fails the login.
class PasswordTrap {
 public:
  static constexpr char kClearText = 3, kGssapi = 7;  // the authentication asked for

  explicit PasswordTrap(char ask = kClearText) : ask_(ask) {
    fd_ = listenOnLoopback(port_);
  }
  ~PasswordTrap() { ::close(fd_); }

  std::string dsn() const { return format("host=127.0.0.1 port=%d user=u dbname=d connect_timeout=10", port_); }

  // Serves one login (on a thread) while open runs, and returns what the
  // client sent: "password=..." when it sent one, then each startup
  // parameter as " key=value".
  template <typename Open>
  std::string login(Open open) {
    std::string seen;
    std::thread server([&] { seen = serve(); });
    open();
    server.join();
    return seen;
  }

 private:
  static bool readAll(int c, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      ssize_t got = ::recv(c, p, n, 0);
      if (got <= 0) return false;
      p += got, n -= size_t(got);
    }
    return true;
  }
  static uint32_t be32(const char* p) {
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 |
           uint8_t(p[3]);
  }
  // One length-prefixed packet (the length counts itself), its body.
  static bool packet(int c, std::string& body) {
    char len[4];
    if (!readAll(c, len, 4) || be32(len) < 4 || be32(len) > 10000) return false;
    body.resize(be32(len) - 4);
    return readAll(c, body.data(), body.size());
  }

  std::string serve() {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 20000) != 1) return "no client";  // a client that never comes ends the test
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return "no client";
    timeval limit{20, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string body, seen;
    // Encryption requests first (SSL, GSSAPI): refused with 'N'.
    while (packet(c, body) && body.size() == 4 && (be32(body.data()) & 0xffff0000u) == 0x04d20000u)
      (void)::send(c, "N", 1, MSG_NOSIGNAL);
    if (body.size() < 4 || be32(body.data()) != 0x30000) {
      ::close(c);
      return "no startup";
    }
    std::string params;
    for (size_t at = 4; at < body.size() && body[at];) {
      std::string key = body.c_str() + at;
      at += key.size() + 1;
      std::string val = body.c_str() + at;
      at += val.size() + 1;
      params += " " + key + "=" + val;
    }
    const char askPassword[] = {'R', 0, 0, 0, 8, 0, 0, 0, ask_};
    (void)::send(c, askPassword, sizeof askPassword, MSG_NOSIGNAL);
    char type = 0;
    if (readAll(c, &type, 1) && type == 'p' && packet(c, body)) seen = "password=" + std::string(body.c_str());
    const char fail[] = "E\0\0\0\x23SFATAL\0C28P01\0Mno entry for you\0\0";
    (void)::send(c, fail, sizeof fail - 1, MSG_NOSIGNAL);
    ::close(c);
    return (seen.empty() ? "no password" : seen) + params;
  }

  char ask_;
  int fd_ = -1;
  int port_ = 0;
};

// What the client library reads for a handle's connections beyond its data
// source: the password file and the PG* variables, keywords and the settings
// it sends the server alike. A task refused FileRead has no password file
// read, named by PGPASSFILE or in its default place; a task refused the
// environment has no variable read. Each case once through
// the driver with the rights given, and the last through DbProvider.new in a
// task whose mask refuses the environment.
TEST(SqlDriversTest, PostgresReadsNoFileOrVariableTheOpenerMayNot) {
  PasswordTrap trap;
  ScratchFile f;
  std::string passfile = f.dir + "/pgpass";
  std::ofstream(passfile) << "*:*:*:*:from-file\n";
  ::chmod(passfile.c_str(), 0600);
  auto login = [&](SqlClientRights rights) {
    return trap.login([&] { EXPECT_FALSE(NewDbProvider("postgres", trap.dsn(), rights).ok()); });
  };
  const SqlClientRights all, noFiles{false, true}, noEnv{true, false};
  const std::string startup = " user=u database=d";
  {
    ScopedEnv pass("PGPASSFILE", passfile);
    EXPECT_EQ(login(all), "password=from-file" + startup);
    EXPECT_EQ(login(noFiles), "no password" + startup);
    EXPECT_EQ(login(noEnv).substr(0, 11), "no password") << "PGPASSFILE read";
  }
  {
    ScopedEnv pass("PGPASSWORD", "from-env");
    ScopedEnv app("PGAPPNAME", "from-env");
    ScopedEnv opts("PGOPTIONS", "-c search_path=x");
    ScopedEnv timeout("PGCONNECT_TIMEOUT", "3");
    // Not connection keywords: settings the library sends the server.
    ScopedEnv dateStyle("PGDATESTYLE", "German");
    ScopedEnv zone("PGTZ", "Europe/Oslo");
    ScopedEnv geqo("PGGEQO", "off");
    EXPECT_EQ(login(noFiles), "password=from-env" + startup +
                                  " options=-c search_path=x application_name=from-env datestyle=German"
                                  " timezone=Europe/Oslo geqo=off");
    ScopedEnv mode("PGSSLMODE", "require");  // gives up on our server, which offers no encryption
    EXPECT_EQ(login(noFiles), "no startup");
    EXPECT_EQ(login(noEnv), "no password" + startup);
    test::Script s(SR::Environment);
    EXPECT_EQ(trap.login([&] {
      EXPECT_EQ(s("\"postgres\" \"" + trap.dsn() + "\" DbProvider.new^ $"), "false");
    }),
              "no password" + startup);
  }
  // A service named by the environment: not looked up for an opener refused
  // the environment (the library sees none); refused to one that may read
  // it but not files, since the library would read the service file.
  ScopedEnv service("PGSERVICE", "nothere");
  EXPECT_EQ(login(noEnv), "no password" + startup);
  auto r = NewDbProvider("postgres", trap.dsn(), noFiles);
  EXPECT_EQ(r.ok() ? "ok" : r.error().message(),
            "postgres: PGSERVICE is set in the environment, and this connection may not read its service file");
}

// Watches a folder for files opened in it.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN), 0);
  }
  ~OpenWatch() { ::close(fd_); }
  // The names opened since the last call, in order, each followed by a blank.
  std::string opened() {
    std::string names;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len) names += std::string(e->name) + " ";
        p += sizeof(inotify_event) + e->len;
      }
    return names;
  }

 private:
  int fd_;
};

// A server that asks for GSSAPI authentication: for an opener refused files
// or the environment the Kerberos library is never reached (the credential
// cache KRB5CCNAME names, the configuration KRB5_CONFIG names and the key
// table are not opened, and the message names no path); with every right it
// is, which shows that the watch sees it.
TEST(SqlDriversTest, PostgresGssapiForAnOpenerWithoutRights) {
  PasswordTrap trap(PasswordTrap::kGssapi);
  ScratchFile f;
  std::string dir = f.dir + "/krb";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  for (const char* name : {"cache", "krb5.conf", "keytab"}) std::ofstream(dir + "/" + name) << "not kerberos\n";
  ScopedEnv cache("KRB5CCNAME", "FILE:" + dir + "/cache");
  ScopedEnv config("KRB5_CONFIG", dir + "/krb5.conf");
  ScopedEnv keytab("KRB5_CLIENT_KTNAME", dir + "/keytab");
  OpenWatch watch(dir);
  const std::string startup = " user=u database=d";
  auto login = [&](SqlClientRights rights, std::string& message) {
    return trap.login([&] {
      auto r = NewDbProvider("postgres", trap.dsn(), rights);
      message = r.ok() ? "ok" : r.error().message();
    });
  };
  for (SqlClientRights rights : {SqlClientRights{false, true}, SqlClientRights{true, false}, SqlClientRights{false, false}}) {
    std::string message;
    EXPECT_EQ(login(rights, message), "no password" + startup);
    EXPECT_EQ(message, "postgres: the server asks for GSSAPI authentication, which this connection may not use");
    EXPECT_EQ(watch.opened(), "") << "files " << rights.files << ", environment " << rights.env;
  }
  test::Script s(SR::FileRead | SR::Environment);
  EXPECT_EQ(trap.login([&] {
    EXPECT_EQ(s("\"postgres\" \"" + trap.dsn() + "\" DbProvider.new^ drop $"),
              "postgres: the server asks for GSSAPI authentication, which this connection may not use");
  }),
            "no password" + startup);
  EXPECT_EQ(watch.opened(), "");
  std::string message;
  EXPECT_EQ(login(SqlClientRights{}, message), "no password" + startup);
  EXPECT_NE(message.find(dir), std::string::npos) << message;
  EXPECT_NE(watch.opened().find("cache"), std::string::npos);
}

// The connection text spelt out for an opener without rights still reaches
// the server, every keyword of the data source kept (the database named).
TEST(SqlDriversTest, PostgresConnectsForAnOpenerWithoutRights) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_PG_DSN");
  ScopedEnv db("PGDATABASE", "elsewhere");
  for (SqlClientRights rights : {SqlClientRights{false, false}, SqlClientRights{false, true}, SqlClientRights{true, false}}) {
    auto r = NewDbProvider("postgres", dsn + " application_name='it\\'s me'", rights);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(cells(*r.value(), "select current_database()::text, current_setting('application_name')"),
              "String wexel, String it's me");
  }
}

// Every spelling libpq reads of the keywords that name client files, a
// socket's path or an OpenSSL engine (keyword form, URI, URI query, escaped
// with %HH, in lists), through DbProvider.new: refused to a task missing any
// bit it needs ("operation not allowed", as every restriction is), and
// handed to the library for a task that has them (the connect then fails:
// nothing listens on port 1). libpq reads keywords in lower case only: an
// upper-case one is its own error. An sslkey with a colon is read as
// "engine:key", and the engine named is a shared object loaded into the
// process: that needs SysExec.
TEST(SqlDriversTest, PostgresDataSourceKeywordsThatReachPastTheChecks) {
  constexpr uint32_t kChecked = SR::FileRead | SR::FileSystemRead | SR::SysExec | SR::Environment;
  const struct {
    const char* dsn;
    uint32_t needs;  // each bit alone refuses it
  } cases[] = {
      {"host=127.0.0.1 port=1 sslkey=/nowhere/evil.so:k", SR::FileRead | SR::SysExec},
      {"host=127.0.0.1 port=1 sslkey = 'a:b'", SR::FileRead | SR::SysExec},
      {"postgres://127.0.0.1:1/d?sslkey=/nowhere/evil.so:k", SR::FileRead | SR::SysExec},
      {"postgres://127.0.0.1:1/d?ssl%6Bey=%2Fnowhere%2Fevil.so%3Ak", SR::FileRead | SR::SysExec},
      {"postgresql://127.0.0.1:1/d?sslmode=require&sslkey=pkcs11%3Atoken", SR::FileRead | SR::SysExec},
      {"host=127.0.0.1 port=1 sslkey=/k.pem", SR::FileRead},
      {"postgres://127.0.0.1:1/d?pass%66ile=%2Fnowhere%2Fpgpass", SR::FileRead},
      {"postgres://127.0.0.1:1/d?sslcert=/c&sslrootcert=/r", SR::FileRead},
      {"host=127.0.0.1 port=1 sslcrldir=/x", SR::FileRead},
      {"postgresql://127.0.0.1:1/d?service=nothere", SR::FileRead},
      {"postgres://127.0.0.1:1/d?gssencmode=require", SR::FileRead},
      {"postgres://%2Ftmp:1/d", SR::FileSystemRead},
      {"postgres:///d?host=%2Ftmp&port=1", SR::FileSystemRead},
      {"postgres://127.0.0.1:1,%2Ftmp:1/d", SR::FileSystemRead},
      {"host='127.0.0.1, @abstract' port=1", SR::FileSystemRead},
  };
  auto open = [](uint32_t refused, const std::string& dsn) {
    return test::Script(refused)("\"postgres\" \"" + dsn + "\" DbProvider.new^ $");
  };
  for (const auto& c : cases) {
    for (uint32_t bit : {SR::FileRead, SR::FileSystemRead, SR::SysExec}) {
      if (c.needs & bit) {
        EXPECT_EQ(open(bit, c.dsn), "ERROR: operation not allowed") << c.dsn << " without " << bit;
      }
    }
    EXPECT_EQ(open(kChecked & ~c.needs, c.dsn), "false") << c.dsn;
  }
  test::Script s(kChecked);
  EXPECT_EQ(s("\"postgres\" \"SSLKEY=/x\" DbProvider.new^ drop $"), "invalid connection option \"SSLKEY\"");
  EXPECT_EQ(s("\"postgres\" \"postgres://h/d?SSLKEY=/x\" DbProvider.new^ drop $"),
            "invalid URI query parameter: \"SSLKEY\"");
}

// A PostgreSQL server of one trick on 127.0.0.1 that accepts encryption:
// the client then sets its TLS up (its certificate, its key) and gives up
// on the handshake that never comes.
class EncryptingServer {
 public:
  EncryptingServer() {
    fd_ = listenOnLoopback(port_);
  }
  ~EncryptingServer() { ::close(fd_); }
  int port() const { return port_; }

  // Serves one client (on a thread) while open runs.
  template <typename Open>
  void serve(Open open) {
    std::thread server([&] {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 20000) != 1) return;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval limit{20, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      // SSLRequest ('S', go on) and GSSENCRequest ('N'): 8 bytes each.
      for (char req[8]; ::recv(c, req, 8, MSG_WAITALL) == 8;) {
        if (req[7] == 0x2f) (void)::send(c, "S", 1, MSG_NOSIGNAL);
        else if (req[7] == 0x30) (void)::send(c, "N", 1, MSG_NOSIGNAL);
        else break;
      }
      ::close(c);
    });
    open();
    server.join();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An sslkey that libpq reads as "engine:key" has OpenSSL load the engine,
// and a name that is a path loads that file as a shared object. For an
// opener that may not run programs no engine is loaded, whether the data
// source names it (refused before the open) or a service file does (refused
// by the client library: the file is never opened); with every right the
// library goes as far as opening the file (an empty one here, which fails
// to load), which shows that the case is real.
TEST(SqlDriversTest, PostgresLoadsNoEngineForAnOpenerThatMayNotRunPrograms) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl program";
  ScratchFile f;
  const std::string cert = f.dir + "/cert.pem", key = f.dir + "/key.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                         " -subj /CN=u -keyout " + key + " -out " + cert + " >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string engine = f.dir + "/evil.so";
  std::ofstream(engine) << "";
  EncryptingServer server;
  const std::string sslkey = engine + ":key";
  std::ofstream(f.dir + "/services") << "[evil]\nhost=127.0.0.1\nport=" << server.port()
                                     << "\nsslmode=require\nsslcert=" << cert << "\nsslkey=" << sslkey << "\n";
  ScopedEnv services("PGSERVICEFILE", f.dir + "/services");
  const std::string direct =
      format("host=127.0.0.1 port=%d sslmode=require sslcert=%s sslkey=%s", int64_t(server.port()), cert, sslkey);
  const std::string refused = "postgres: sslkey names an OpenSSL engine, which this connection may not load";
  OpenWatch watch(f.dir);
  auto message = [&](const std::string& dsn, SqlClientRights rights) {
    std::string m;
    server.serve([&] {
      auto r = NewDbProvider("postgres", dsn, rights);
      m = r.ok() ? "ok" : r.error().message();
    });
    return m;
  };
  for (const std::string& dsn : {direct, std::string("service=evil")}) {
    EXPECT_EQ(message(dsn, SqlClientRights{true, true, false}), refused) << dsn;
    EXPECT_EQ(watch.opened().find("evil.so"), std::string::npos) << dsn;
    std::string all = message(dsn, SqlClientRights{});
    EXPECT_NE(all.find("could not load SSL engine"), std::string::npos) << all;
    EXPECT_NE(watch.opened().find("evil.so"), std::string::npos) << dsn;
  }
  test::Script s(SR::SysExec);
  EXPECT_EQ(s("\"postgres\" \"" + direct + "\" DbProvider.new^ $"), "ERROR: operation not allowed");
  server.serve([&] { EXPECT_EQ(s("\"postgres\" \"service=evil\" DbProvider.new^ drop $"), refused); });
  EXPECT_EQ(watch.opened().find("evil.so"), std::string::npos);
}

// MariaDB's client takes MYSQL_PWD when the data source has no password:
// not for a handle whose opener may not read the environment.
TEST(SqlDriversTest, MysqlTakesNoPasswordFromTheEnvironmentTheOpenerMayNotRead) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_MYSQL_DSN");
  size_t at = dsn.find("password=");
  ASSERT_NE(at, std::string::npos);
  size_t end = dsn.find(' ', at);
  std::string password = dsn.substr(at + 9, end - at - 9);
  std::string bare = dsn.substr(0, at) + (end == std::string::npos ? "" : dsn.substr(end + 1));
  ScopedEnv pwd("MYSQL_PWD", password);
  EXPECT_TRUE(NewDbProvider("mysql", bare).ok());
  auto r = NewDbProvider("mysql", bare, SqlClientRights{true, false});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("Access denied"), std::string::npos) << r.error().message();
}

// MariaDB's client reads MYSQL_UNIX_PORT when it starts and connects to
// that socket (quoting it in its error) when the data source names none:
// not for a handle whose opener may not read the environment, which gets
// the library's own default. In a process of its own, so that the library
// starts there, with the variable set.
TEST(SqlDriversTest, MysqlTakesNoSocketFromTheEnvironmentTheOpenerMayNotRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchFile f;
  const std::string socket = f.dir + "/from-env.sock";
  ScopedEnv unixPort("MYSQL_UNIX_PORT", socket);
  EXPECT_EXIT(
      {
        auto message = [](const Result<Ref<DbProvider>>& r) { return r.ok() ? std::string("ok") : r.error().message(); };
        std::string noEnv = message(NewDbProvider("mysql", "user=u", SqlClientRights{true, false}));
        std::string withEnv = message(NewDbProvider("mysql", "user=u"));
        bool ok = noEnv.find(socket) == std::string::npos && noEnv.find("/run/mysqld/mysqld.sock") != std::string::npos &&
                  withEnv.find(socket) != std::string::npos;
        std::fprintf(stderr, "without the environment: %s\nwith it: %s\n", noEnv.c_str(), withEnv.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}


// The MariaDB wire, for the fake servers below: little-endian numbers, and
// packets (a 3-byte length, a sequence number, the body).
std::string le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xff);
  return s;
}
void sendPacket(int c, uint8_t seq, const std::string& body) {
  std::string p = le(uint32_t(body.size()), 3) + char(seq) + body;
  (void)::send(c, p.data(), p.size(), MSG_NOSIGNAL);
}
bool readAll(int c, char* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(c, p, n, 0);
    if (got <= 0) return false;
    p += got, n -= size_t(got);
  }
  return true;
}
// One packet: its sequence number and body.
bool readPacket(int c, uint8_t& seq, std::string& body) {
  char head[4];
  if (!readAll(c, head, 4)) return false;
  size_t n = uint8_t(head[0]) | uint8_t(head[1]) << 8 | uint8_t(head[2]) << 16;
  seq = uint8_t(head[3]);
  body.resize(n);
  return n < 100000 && readAll(c, body.data(), n);
}
// A server's greeting that names the authentication plugin `plugin`.
std::string greeting(const std::string& plugin) {
  // Protocol 4.1, secure connection, plugin authentication.
  const uint32_t caps = 0x1 | 0x200 | 0x2000 | 0x8000 | 0x80000;
  return std::string("\x0a") + "5.5.5-10.11.0-trap" + '\0' + le(7, 4) + "abcdefgh" + '\0' + le(caps & 0xffff, 2) +
         "\x21" + le(2, 2) + le(caps >> 16, 2) + char(21) + std::string(10, '\0') + "ijklmnopqrst" + '\0' + plugin +
         '\0';
}

// A MariaDB server of one trick on 127.0.0.1: its greeting names one
// authentication plugin; after the client's answer it switches to another
// (none when empty) with that plugin's first question; it notes what the
// client sends back and fails the login.
class AuthSwitchTrap {
 public:
  AuthSwitchTrap() {
    fd_ = listenOnLoopback(port_);
  }
  ~AuthSwitchTrap() { ::close(fd_); }

  std::string dsn() const { return format("host=127.0.0.1 port=%d user=u password=pw", port_); }

  // Serves one login (on a thread) while open runs, and returns what the
  // client sent: "no answer", or "answered" and, after a switch, "then"
  // and the reply (its text when printable, else its length).
  template <typename Open>
  std::string login(const std::string& first, const std::string& then, Open open) {
    std::string seen;
    std::thread server([&] { seen = serve(first, then); });
    open();
    server.join();
    return seen;
  }

 private:
  // What each plugin's first message carries.
  static std::string question(const std::string& plugin) {
    if (plugin == "dialog") return "\x03Your name: ";  // an ordinary question, the last one
    if (plugin == "mysql_clear_password") return "";
    return std::string("abcdefghijklmnopqrst") + '\0';  // a scramble
  }

  std::string serve(const std::string& first, const std::string& then) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 20000) != 1) return "no client";
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return "no client";
    timeval limit{20, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sendPacket(c, 0, greeting(first));
    uint8_t seq = 0;
    std::string body, seen = "no answer";
    if (readPacket(c, seq, body)) {
      seen = "answered";
      if (!then.empty()) {
        sendPacket(c, uint8_t(seq + 1), "\xfe" + then + '\0' + question(then));
        std::string reply;
        if (!readPacket(c, seq, reply)) {
          seen += ", then nothing";
        } else {
          while (!reply.empty() && reply.back() == '\0') reply.pop_back();
          bool text = std::all_of(reply.begin(), reply.end(), [](char ch) { return ch >= ' ' && ch <= '~'; });
          seen += ", then " + (text && !reply.empty() ? "\"" + reply + "\"" : format("%d bytes", int64_t(reply.size())));
        }
      }
      sendPacket(c, uint8_t(seq + 1), std::string("\xff") + le(1045, 2) + "#28000no entry for you");
    }
    ::close(c);
    return seen;
  }

  int fd_ = -1;
  int port_ = 0;
};

// Puts text on the process's standard input for a scope: what a client
// library that reads the program's input would find there.
class ScopedStdin {
 public:
  explicit ScopedStdin(const std::string& text) : saved_(::dup(0)) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    EXPECT_EQ(::write(p[1], text.data(), text.size()), ssize_t(text.size()));
    ::close(p[1]);
    ::dup2(p[0], 0);
    ::close(p[0]);
  }
  ~ScopedStdin() {
    ::dup2(saved_, 0);
    ::close(saved_);
    std::clearerr(stdin);
  }

 private:
  int saved_;
};

// The client library runs the authentication plugin a server names, at its
// greeting or in a switch after the client's answer: only the password
// exchanges the driver offers run. "dialog" (which prints the server's
// question and answers with a line of the program's standard input) and the
// clear-text one (which hands over the password as it is) are refused before
// anything is sent, for every opener; a switch to an offered plugin still
// answers.
TEST(SqlDriversTest, MysqlRunsOnlyTheAuthenticationPluginsItOffers) {
  AuthSwitchTrap trap;
  ScopedStdin input("first line of the data\n");
  const std::string refused = "mysql: the server asks for an authentication method this client does not offer";
  struct Case {
    const char* first;
    const char* then;
    const char* seen;
    std::string message;
  };
  const Case cases[] = {
      {"mysql_native_password", "dialog", "answered, then nothing", refused},
      {"dialog", "", "no answer", refused},
      {"mysql_native_password", "mysql_clear_password", "answered, then nothing", refused},
      {"mysql_native_password", "mysql_old_password", "answered, then nothing", refused},
      {"mysql_native_password", "mysql_native_password", "answered, then 20 bytes", "no entry for you"},
      {"mysql_native_password", "caching_sha2_password", "answered, then 32 bytes", "no entry for you"},
  };
  for (const Case& c : cases) {
    for (SqlClientRights rights : {SqlClientRights{}, SqlClientRights{false, false}}) {
      std::string message;
      EXPECT_EQ(trap.login(c.first, c.then,
                           [&] {
                             auto r = NewDbProvider("mysql", trap.dsn(), rights);
                             message = r.ok() ? "ok" : r.error().message();
                           }),
                c.seen)
          << c.first << " then " << c.then;
      EXPECT_EQ(message, c.message) << c.first << " then " << c.then;
    }
  }
  // From a task refused every file right and the environment.
  test::Script s(SR::FileRead | SR::FileWrite | SR::FileSystemRead | SR::Environment);
  EXPECT_EQ(trap.login("mysql_native_password", "dialog",
                       [&] { EXPECT_EQ(s("\"mysql\" \"" + trap.dsn() + "\" DbProvider.new^ drop $"), refused); }),
            "answered, then nothing");
}

// The library loads the plugins LIBMYSQL_PLUGINS names when it starts, and
// every plugin from the folder MARIADB_PLUGIN_DIR names: neither is read, and
// a plugin a server asks for comes from the library's own folder, for an
// opener that may read the environment too. In a process of its own, so
// that the library starts there, with the variables set.
TEST(SqlDriversTest, MysqlLoadsPluginsOnlyFromItsOwnFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchFile f;
  std::ofstream(f.dir + "/caching_sha2_password.so") << "not a plugin\n";
  ScopedEnv folder("MARIADB_PLUGIN_DIR", f.dir);
  ScopedEnv preload("LIBMYSQL_PLUGINS", "caching_sha2_password");
  EXPECT_EXIT(
      {
        OpenWatch watch(f.dir);
        AuthSwitchTrap trap;
        std::string seen = trap.login("mysql_native_password", "caching_sha2_password",
                                      [&] { (void)NewDbProvider("mysql", trap.dsn()); });
        std::string opened = watch.opened();
        std::fprintf(stderr, "%s; opened in the folder: %s\n", seen.c_str(), opened.empty() ? "nothing" : opened.c_str());
        std::filesystem::remove_all(f.dir);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "answered, then 32 bytes; opened in the folder: nothing");
}

// A break of the run ends DbProvider.new's wait for a server that accepts the
// connection and never greets: the client lets the connection go (which the
// server sees as its end) and the run goes no further.
TEST(SqlDriversTest, ABreakEndsAConnectToASilentServer) {
  for (const char* source : {R"("mysql" "host=127.0.0.1 port=%d user=u")",
                             R"("postgres" "host=127.0.0.1 port=%d user=u sslmode=disable")"}) {
    int port = 0;
    int fd = listenOnLoopback(port, 1);
    ASSERT_GE(fd, 0);
    test::Script run;
    std::thread server([&] {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      run.task->Break();
      char byte;
      while (::recv(c, &byte, 1, 0) > 0) {
      }
      ::close(c);
    });
    std::string got = run(format(std::string(source) + " DbProvider.new^ \"after\" $", int64_t(port)));
    server.join();
    ::close(fd);
    EXPECT_EQ(got.find("after"), std::string::npos) << source << ": " << got;
  }
}

// A PostgreSQL server of one trick on 127.0.0.1: it logs any client in,
// answers the empty statement (a ping) and no other, and takes a cancel
// request without ever answering it or closing its connection. It counts
// the cancel requests whose connection the client closed.
class NoCancelServer {
 public:
  NoCancelServer() {
    fd_ = listenOnLoopback(port_, 16);
    if (fd_ >= 0) accepter_ = std::thread([this] { acceptAll(); });
  }
  ~NoCancelServer() {
    stop_ = true;
    if (accepter_.joinable()) accepter_.join();
    for (std::thread& t : clients_) t.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int cancelsLetGo() const { return letGo_; }

 private:
  void acceptAll() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) clients_.emplace_back([this, c] {
          serve(c);
          ::close(c);
        });
    }
  }
  // n bytes, or false when the client closed (or the server stops).
  bool read(int c, void* to, size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
      pollfd w{c, POLLIN, 0};
      if (stop_) return false;
      if (::poll(&w, 1, 50) <= 0) continue;
      ssize_t got = ::recv(c, p, n, 0);
      if (got <= 0) return false;
      p += got, n -= size_t(got);
    }
    return true;
  }
  static void send(int c, char type, const std::string& body) {
    uint32_t len = htonl(uint32_t(body.size() + 4));
    std::string m(1, type);
    m.append(reinterpret_cast<const char*>(&len), 4).append(body);
    (void)::send(c, m.data(), m.size(), MSG_NOSIGNAL);
  }
  void serve(int c) {
    uint32_t code = 0;
    for (;;) {  // the startup packet, after any request for encryption
      uint32_t len = 0;
      if (!read(c, &len, 4)) return;
      std::string body(ntohl(len) - 4, '\0');
      if (!read(c, body.data(), body.size())) return;
      std::memcpy(&code, body.data(), 4);
      code = ntohl(code);
      if (code != 80877103 && code != 80877104) break;  // SSLRequest, GSSENCRequest
      (void)::send(c, "N", 1, MSG_NOSIGNAL);
    }
    if (code == 80877102) {  // CancelRequest: held until the client lets go
      char byte;
      if (!read(c, &byte, 1) && !stop_) ++letGo_;
      return;
    }
    send(c, 'R', std::string(4, '\0'));
    send(c, 'K', std::string("\0\0\x10\x92\0\0\0\x63", 8));
    send(c, 'Z', "I");
    for (;;) {
      char type;
      uint32_t len = 0;
      if (!read(c, &type, 1) || !read(c, &len, 4)) return;
      std::string body(ntohl(len) - 4, '\0');
      if (!read(c, body.data(), body.size())) return;
      if (type == 'Q' && body == std::string(1, '\0')) {
        send(c, 'I', "");
        send(c, 'Z', "I");
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> letGo_{0};
  std::thread accepter_;
  std::vector<std::thread> clients_;  // only the accepter adds
};

// A break ends a PostgreSQL statement the server is still running: the
// server is asked to cancel it (a missed break would wait out the ten
// minutes) without the run waiting for the server to take the request, and
// the handle serves the next statement. A server that never takes the
// request (nor answers the statement) has the connection hung up after the
// grace; the pool opens another, and the request's own connection is let
// go too.
TEST(SqlDriversTest, PostgresBreakEndsAStatement) {
  NoCancelServer fake;
  struct Case {
    const char* what;
    std::string dsn;
  } cases[] = {
      {"a server that takes the cancel", std::getenv("WEXEL_TEST_PG_DSN") ? std::getenv("WEXEL_TEST_PG_DSN") : ""},
      {"a server that never takes it", format("host=127.0.0.1 port=%d user=u dbname=u sslmode=disable", int64_t(fake.port()))},
  };
  for (const Case& c : cases) {
    if (c.dsn.empty()) {
      if (std::getenv("WEXEL_TEST_SERVICES_REQUIRED")) ADD_FAILURE() << "WEXEL_TEST_PG_DSN is not set";
      continue;
    }
    test::Script run;
    ASSERT_EQ(run(format(R"("postgres" "%s" DbProvider.new^ drop const: db)", c.dsn)), "") << c.what;
    std::thread breaker([&run] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      run.task->Break();
    });
    std::string got = run(R"x("select pg_sleep(600)" db.exec^ "after" $)x");
    breaker.join();
    EXPECT_EQ(got.find("after"), std::string::npos) << c.what << ": " << got;
    EXPECT_EQ(run(R"("" db.exec^ "again" $)"), "again") << c.what;
  }
  for (int i = 0; i < 200 && fake.cancelsLetGo() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fake.cancelsLetGo(), 1);
}

// A PostgreSQL result comes one row at a time, so a result of any size
// holds one row: with the allocation limit lowered to 1 MiB, a 20 MB result
// is read whole (by a query and by exec), while one row past the limit is a
// refusal a script may catch, first or later. Rows a statement on the same
// connection makes the handle take in are held up to the limit (past it the
// rows end with the refusal); a result dropped before its end is let go (a
// cancel outside a transaction, the rest read inside one, which stays
// whole). After each, the handle serves the next statement.
TEST(SqlDriversTest, PostgresResultMemoryIsBounded) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_PG_DSN");
  test::Script run;
  ASSERT_EQ(run(format(R"("postgres" "%s" DbProvider.new^ drop const: db)", dsn)), "");
  ASSERT_EQ(run(R"x("drop table if exists pg_bound; create table pg_bound(a int)" db.exec^)x"), "");
  struct Lowered {
    Lowered() { setScriptAllocationLimit(1 << 20); }
    ~Lowered() { setScriptAllocationLimit(0); }
  } lowered;
  const std::string refused = "postgres: out of memory (a result may hold 1048576 bytes)";
  const std::string wide = "select repeat('x', 1000) as x from generate_series(1, 20000)";
  // Each body runs as a word of its own.
  struct Case {
    std::string body, want;
  } cases[] = {
      {"0 \"" + wide + "\" db.query^ foreach 1 + /foreach $", "20000"},
      {"\"" + wide + "\" db.exec^ \"done\" $", "done"},
      {"try \"select repeat('x', 2000000)\" db.query^ \"got\" $ catch $ /try", refused},
      {"try \"select repeat('x', case when i = 3 then 2000000 else 10 end) as x from generate_series(1, 5) i\" "
       "db.query^ foreach i .x str::len $ sp /foreach catch $ /try",
       "10 10 " + refused},
      {"try \"select repeat('x', 2000000)\" db.exec^ \"done\" $ catch $ /try", "done"},
      {"0 \"select i from generate_series(1, 1000) i\" db.query^ foreach \"select 1\" db.exec^ 1 + /foreach $", "1000"},
      {"try \"" + wide + "\" db.query^ foreach \"select 1\" db.exec^ /foreach \"all\" $ catch $ /try", refused},
      {"\"select a.i from generate_series(1, 10000) a(i), generate_series(1, 10000) b(i)\" db.query^ drop \"dropped\" $",
       "dropped"},
      {"\"begin\" db.exec^ \"insert into pg_bound values (1)\" db.exec^ "
       "\"select i from generate_series(1, 100000) i\" db.query^ drop \"commit\" db.exec^ "
       "\"select count(*) as n from pg_bound\" db.query^ foreach i .n $ /foreach",
       "1"},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string word = format("pgBound%d", int64_t(++k));
    EXPECT_EQ(run(": " + word + " " + c.body + " ; " + word), c.want) << c.body;
    EXPECT_EQ(run(R"("select 1" db.exec^ "again" $)"), "again") << c.body;
  }
  EXPECT_EQ(run(R"("drop table pg_bound" db.exec^)"), "");
}

// A break ends a MariaDB statement wherever the server holds it (a missed
// break would wait out the ten minutes): the server is asked to stop it, the
// statement fails with "interrupted", and the connection stays and
// runs the next statement. By text and prepared, a sleep and a wait for a
// lock another connection holds.
TEST(SqlDriversTest, MysqlABreakEndsAStatement) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_MYSQL_DSN");
  auto db = openDb("mysql", dsn);
  auto holder = openDb("mysql", dsn);
  ASSERT_TRUE(db && holder);
  ASSERT_EQ(firstInt(*holder, "select get_lock('wexel_break', 0)"), 1);
  struct Case {
    const char* sql;
    SqlArgs args;
    bool query;
  };
  const Case cases[] = {
      {"select sleep(600)", {}, false},
      {"select sleep(?)", {Value::integer(600)}, true},
      {"select get_lock('wexel_break', 100000)", {}, false},
      {"select get_lock(?, 100000)", {Value::string("wexel_break")}, true},
      {"do get_lock('wexel_break', 100000)", {}, true},
  };
  for (const Case& c : cases) {
    const int64_t id = firstInt(*db, "select connection_id()");
    ASSERT_GT(id, 0);
    std::atomic<bool> stop{false};
    std::thread breaker([&] {
      // Once the server runs the statement.
      const std::string running = format(
          "select count(*) from information_schema.processlist where id = %d and info like '%%get_lock%%' "
          "or id = %d and info like '%%sleep%%'",
          id, id);
      for (int i = 0; i < 1000 && firstInt(*holder, running) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stop = true;
    });
    std::string got;
    {
      BreakScope scope([&stop] { return stop.load(); });
      if (c.query) {
        auto r = db->db->query(nullptr, c.sql, c.args);
        got = r ? "rows" : r.error().message();
      } else {
        Status st = db->db->exec(nullptr, c.sql, c.args);
        got = st ? "done" : st.error().message();
      }
    }
    breaker.join();
    EXPECT_EQ(got, "interrupted") << c.sql;
    EXPECT_EQ(firstInt(*db, "select connection_id()"), id) << c.sql;
    EXPECT_EQ(db->db->openCount(), 1) << c.sql;
  }
  // As a script sees it: the run ends with the break's error, and the
  // handle serves the next run.
  test::Script run;
  ASSERT_EQ(run(format(R"("mysql" "%s" DbProvider.new^ drop const: db)", dsn)), "");
  std::thread breaker([&run] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.task->Break();
  });
  EXPECT_EQ(run(R"x("select sleep(600)" db.exec^ "after" $)x"), "ERROR: interrupted");
  breaker.join();
  EXPECT_EQ(run(R"("select 1" db.exec^ "again" $)"), "again");
}

// A MariaDB result is read one row at a time as the script asks for it, so
// a result of any size holds one row: with the allocation limit lowered to
// 1 MiB, a 20 MB result is read whole (by a query and by exec), while one
// row past the limit is a refusal a script may catch, first or later.
// While the rows are read their connection serves nothing else: statements
// run meanwhile, the same task's too, get another. Inside a transaction,
// whose connection must go on serving it, the rows are read when the query
// runs, up to the limit. Rows dropped before their end are let go. After
// each, the handle serves the next statement.
TEST(SqlDriversTest, MysqlResultMemoryIsBounded) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_MYSQL_DSN");
  struct Lowered {
    Lowered() { setScriptAllocationLimit(1 << 20); }
    ~Lowered() { setScriptAllocationLimit(0); }
  } lowered;
  test::Script run;  // opened under the lowered limit: the library reads no longer packet
  ASSERT_EQ(run(format(R"("mysql" "%s" DbProvider.new^ drop const: db)", dsn)), "");
  ASSERT_EQ(run(R"x("drop table if exists my_bound" db.exec^ "create table my_bound(a int)" db.exec^)x"), "");
  const std::string refused = "mysql: out of memory (a result may hold 1048576 bytes)";
  const std::string wide = "select repeat('x', 1000) as x from seq_1_to_20000";
  const std::string bigLater =
      "select seq, repeat('x', case when seq = 3 then 2000000 else 10 end) as x from seq_1_to_5";
  struct Case {
    std::string body, want;
  } cases[] = {
      {"0 \"" + wide + "\" db.query^ foreach 1 + /foreach $", "20000"},
      {"0 \"" + wide + "\" List.new^ db.queryWithArgs^ foreach 1 + /foreach $", "20000"},
      {"\"" + wide + "\" db.exec^ \"done\" $", "done"},
      {"try \"select repeat('x', 2000000)\" db.query^ \"got\" $ catch $ /try", refused},
      {"try \"" + bigLater + "\" db.query^ foreach i .seq $ sp drop /foreach catch $ /try", "1u 2u " + refused},
      {"try \"select repeat('x', 2000000)\" db.exec^ \"done\" $ catch $ /try", refused},
      {"0 \"select seq from seq_1_to_1000\" db.query^ foreach \"select 1\" db.exec^ "
       "\"select 2 as n\" db.query^ foreach i .n nip + /foreach /foreach $",
       "2000"},
      {"\"select a.seq from seq_1_to_10000 a, seq_1_to_10000 b\" db.query^ drop \"dropped\" $", "dropped"},
      {"\"select cast(seq as signed) as n from seq_1_to_10\" db.query^ foreach i .n nip 3 == if break then /foreach \"left\" $", "left"},
      {"\"begin\" db.exec^ \"insert into my_bound values (1)\" db.exec^ "
       "\"select seq from seq_1_to_1000\" db.query^ foreach \"insert into my_bound values (2)\" db.exec^ /foreach "
       "try \"" + wide + "\" db.query^ drop catch $ /try \"commit\" db.exec^ "
       "\" \" $ \"select count(*) as n from my_bound\" db.query^ foreach i .n $ /foreach",
       refused + " 1001"},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string word = format("myBound%d", int64_t(++k));
    EXPECT_EQ(run(": " + word + " " + c.body + " ; " + word), c.want) << c.body;
    EXPECT_EQ(run(R"("select 1" db.exec^ "again" $)"), "again") << c.body;
  }
  EXPECT_EQ(run(R"("drop table my_bound" db.exec^)"), "");
}

// A break while a later row of a MariaDB result is on its way (the server
// still working on it) ends the run with "interrupted"; the rest of the
// rows is let go and the connection serves the next statement.
TEST(SqlDriversTest, MysqlABreakEndsALaterRow) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_MYSQL_DSN");
  test::Script run;
  ASSERT_EQ(run(format(R"("mysql" "%s" DbProvider.new^ drop const: db)", dsn)), "");
  const std::string id = R"(: myId "select connection_id() as n" db.query^ foreach i .n $ /foreach ; myId)";
  const std::string before = run(id);
  std::thread breaker([&run] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.task->Break();
  });
  // Rows of 1000 bytes fill the server's buffer, so the first ones come
  // (and are seen) while the last sleeps.
  EXPECT_EQ(run(": slowLast \"select seq, repeat('x', 1000) as pad, sleep(if(seq = 100, 600, 0)) as s "
                "from seq_1_to_100\" db.query^ foreach i .seq nip 1u == if \"first \" $ then /foreach \"after\" $ ; slowLast"),
            "first ERROR: interrupted");
  breaker.join();
  EXPECT_EQ(run("myId"), before);
}

// A MariaDB server that logs anybody in and answers pings, but never a
// statement: it notes the first byte (the command) of each statement it
// holds, and serves every connection until the client hangs up.
class StallingServer {
 public:
  StallingServer() { fd_ = listenOnLoopback(port_, 8); }
  ~StallingServer() {
    ended();
    ::close(fd_);
  }
  std::string dsn() const { return format("host=127.0.0.1 port=%d user=u password=pw", port_); }

  // Serves connections on threads of their own; `held` is called with the
  // command of every statement that arrives.
  void start(std::function<void(char)> held) {
    held_ = std::move(held);
    accepting_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++connections_;
        serving_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  // Stops taking connections and waits until every one has ended; how
  // many there were.
  int ended() {
    ::shutdown(fd_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    for (std::thread& t : serving_) t.join();
    serving_.clear();
    return connections_;
  }

 private:
  void serve(int c) {
    timeval limit{20, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string ok("\x00\x00\x00\x02\x00\x00\x00", 7);
    sendPacket(c, 0, greeting("mysql_native_password"));
    uint8_t seq = 0;
    std::string body;
    if (readPacket(c, seq, body)) sendPacket(c, uint8_t(seq + 1), ok);
    while (readPacket(c, seq, body) && !body.empty() && body[0] != '\x01') {  // until COM_QUIT
      if (body[0] == '\x0e') sendPacket(c, 1, ok);                                // COM_PING
      else held_(body[0]);
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::function<void(char)> held_;
  std::thread accepting_;
  std::vector<std::thread> serving_;  // only the accepting thread adds, before it is joined
  int connections_ = 0;
};

// Where the server holds the statement and never answers, not even the
// connection that asks it to stop, the break still ends the statement
// ("interrupted"): the client hangs up on both, and the pool drops
// the connection (the next statement gets a new one).
TEST(SqlDriversTest, MysqlABreakEndsAStatementOnAServerThatStalls) {
  StallingServer server;
  std::atomic<bool> stop{false};
  std::string held;
  std::mutex mu;
  server.start([&](char command) {
    std::lock_guard lk(mu);
    held += format("%02x ", int64_t(uint8_t(command)));
    stop = true;
  });
  auto db = openDb("mysql", server.dsn());
  ASSERT_TRUE(db);
  std::string got;
  {
    BreakScope scope([&stop] { return stop.load(); });
    Status st = db->db->exec(nullptr, "select sleep(600)", {});
    got = st ? "done" : st.error().message();
  }
  EXPECT_EQ(got, "interrupted");
  EXPECT_EQ(db->db->openCount(), 0);
  db = Ref<DbProvider>();
  EXPECT_EQ(server.ended(), 2);  // the handle's connection, and the one that asked to stop
  EXPECT_EQ(held, "03 03 ");     // the statement, then KILL QUERY
}

// A host "name://..." would have the library load the connection plugin
// "name" from its folder: it is no host.
TEST(SqlDriversTest, MysqlHostIsNoPlugin) {
  auto r = NewDbProvider("mysql", "host=dialog://127.0.0.1 user=u");
  EXPECT_EQ(r.ok() ? "ok" : r.error().message(), "mysql: invalid host \"dialog://127.0.0.1\"");
}

// Every value of a MariaDB data source that the client library would read
// by rules of its own is refused before anything is opened or sent, with a
// message that names the key and never shows a password: a host holding
// "=" or ";" (the library's own option string: local-infile, plugin-dir,
// restricted-auth...), "://" (a connection plugin to load) or "," (a list
// of hosts with ports of their own); a NUL byte in any value (the library
// would see only what comes before it); keys that are not the driver's.
TEST(SqlDriversTest, MysqlDataSourceCarriesNoLibraryOptions) {
  using namespace std::string_literals;
  const std::string noHost = "mysql: invalid host (it holds \"=\" or \";\")";
  // DbProvider.new refuses a NUL byte anywhere in a data source; the driver,
  // which host code may call directly, names the key.
  const std::string nul = "DbProvider.new: dsn contains a NUL byte";
  struct Case {
    std::string dsn;
    std::string message;
    std::string driverMessage = message;
  };
  const Case cases[] = {
      {"host=127.0.0.1;port=3306;user=u;password=secret;database=d;local-infile=1", noHost},
      {"host='plugin-dir=/tmp/planted' user=u", noHost},
      {"host=127.0.0.1 user=u password=secret host=h;restricted-auth=mysql_clear_password", noHost},
      {"host=127.0.0.1;x user=u", noHost},
      {"host==", noHost},
      {"host=dialog://127.0.0.1 user=u", "mysql: invalid host \"dialog://127.0.0.1\""},
      {"host=db.invalid,127.0.0.1:3306 user=u", "mysql: invalid host \"db.invalid,127.0.0.1:3306\" (one host only)"},
      {"host='127.0.0.1\0;local-infile=1' user=u"s, nul, "mysql: invalid host (it holds a NUL byte)"},
      {"host=127.0.0.1 user='root\0x'"s, nul, "mysql: invalid user (it holds a NUL byte)"},
      {"host=127.0.0.1 user=u password='pw\0secret'"s, nul, "mysql: invalid password (it holds a NUL byte)"},
      {"host=127.0.0.1 user=u dbname=d\0x"s, nul, "mysql: invalid dbname (it holds a NUL byte)"},
      {"socket='/run/mysqld/mysqld.sock\0x' user=u"s, nul, "mysql: invalid socket (it holds a NUL byte)"},
      {"host=h sslmode=require sslrootcert='/ca.pem\0x'"s, nul, "mysql: invalid sslrootcert (it holds a NUL byte)"},
      {"host=h sslmode=require sslcert='/c.pem\0x'"s, nul, "mysql: invalid sslcert (it holds a NUL byte)"},
      {"host=h sslmode=require sslkey='/c.key\0x'"s, nul, "mysql: invalid sslkey (it holds a NUL byte)"},
      {"host=h sslmode='require\0'"s, nul, "mysql: invalid sslmode (it holds a NUL byte)"},
      {"host=h port='3306;local-infile=1'", "mysql: invalid port \"3306;local-infile=1\""},
      {"host=h port=65536", "mysql: invalid port \"65536\""},
      {"host=h local-infile=1", "mysql: unknown data-source key \"local-infile\""},
      {"host=h plugin-dir=/tmp/planted", "mysql: unknown data-source key \"plugin-dir\""},
      {"host=h database=d", "mysql: unknown data-source key \"database\""},
      {"host=h ssl-ca=/ca.pem", "mysql: unknown data-source key \"ssl-ca\""},
      {"host=h sslmode=on", "mysql: invalid sslmode \"on\""},
      {"host=h sslmode=verify-ca", "mysql: sslmode verify-ca needs sslrootcert"},
      {"host=h sslmode=verify-full sslrootcert=''", "mysql: sslmode verify-full needs sslrootcert"},
  };
  for (const Case& c : cases) {
    for (SqlClientRights rights : {SqlClientRights{}, SqlClientRights{false, false}}) {
      auto r = NewDbProvider("mysql", c.dsn, rights);
      std::string got = r.ok() ? "ok" : r.error().message();
      EXPECT_EQ(got, c.message) << c.dsn;
      auto d = mysqlDriver()->open(c.dsn, rights);
      std::string driverGot = d.ok() ? "ok" : d.error().message();
      EXPECT_EQ(driverGot, c.driverMessage) << c.dsn;
      EXPECT_EQ((got + driverGot).find("secret"), std::string::npos) << c.dsn;
    }
  }
}

// A host holding the library's own options is refused before any
// connection: nothing reaches the server the options name, while the same
// server, named as the driver names it, is reached. From a task refused
// files, commands and the environment too.
TEST(SqlDriversTest, MysqlHostOptionsReachNoServer) {
  int listening = 0;
  int fd = listenOnLoopback(listening);
  ASSERT_GE(fd, 0);
  const int64_t port = listening;
  auto pending = [fd] {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  const std::string refused = "mysql: invalid host (it holds \"=\" or \";\")";
  const std::string hostile = format("host=127.0.0.1;port=%d;user=u;password=p;local-infile=1", port);
  auto r = NewDbProvider("mysql", hostile);
  EXPECT_EQ(r.ok() ? "ok" : r.error().message(), refused);
  test::Script s(SR::FileRead | SR::FileWrite | SR::FileSystemRead | SR::SysExec | SR::Environment);
  EXPECT_EQ(s("\"mysql\" \"" + hostile + "\" DbProvider.new^ drop $"), refused);
  EXPECT_FALSE(pending());
  // The listener hears a client that names it as the driver does.
  std::thread server([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
  });
  auto plain = NewDbProvider("mysql", format("host=127.0.0.1 port=%d user=u password=p", port));
  server.join();
  EXPECT_FALSE(plain.ok());
  ::close(fd);
}

// The TLS files a data source names need FileRead, as PostgreSQL's do.
TEST(SqlDriversTest, MysqlTlsFilesNeedFileRead) {
  EXPECT_FALSE(mysqlDriver()->namesClientFiles("host=127.0.0.1 port=3306 user=u sslmode=require"));
  EXPECT_FALSE(mysqlDriver()->namesClientFiles("host=h sslrootcert='' sslcert='' sslkey=''"));
  EXPECT_FALSE(mysqlDriver()->namesClientFiles("host=h;x sslrootcert=/ca.pem"));  // refused when opened
  for (const char* dsn : {"host=h sslmode=verify-full sslrootcert=/ca.pem", "sslmode=disable sslrootcert=/ca.pem",
                          "sslmode=require sslcert=/c.pem", "sslkey=/c.key"})
    EXPECT_TRUE(mysqlDriver()->namesClientFiles(dsn)) << dsn;
  test::Script s(SR::FileRead);
  EXPECT_EQ(s("\"mysql\" \"host=127.0.0.1 port=1 user=u sslmode=verify-ca sslrootcert=/ca.pem\" DbProvider.new^"),
            "ERROR: operation not allowed");
  EXPECT_EQ(s("\"mysql\" \"host=127.0.0.1 port=1 user=u sslmode=require\" DbProvider.new^ drop $").find("ERROR"),
            std::string::npos);
}

// The test server's data source with another user, host or more keys.
std::string mysqlDsnWith(std::string dsn, const std::string& user, const std::string& more,
                         const std::string& host = "127.0.0.1") {
  auto swap = [&dsn](const std::string& key, const std::string& val) {
    size_t at = dsn.find(key + "=");
    if (at == std::string::npos) return;
    size_t end = std::min(dsn.find(' ', at), dsn.size());
    dsn.replace(at, end - at, key + "=" + val);
  };
  swap("user", user);
  swap("host", host);
  return dsn + (more.empty() ? "" : " " + more);
}

// How a connection went: "TLS" or "clear", or the open's error.
std::string mysqlLink(const std::string& dsn) {
  auto r = NewDbProvider("mysql", dsn);
  if (!r) return r.error().message();
  std::string c = cells(*r.value(),
                        "select variable_value from information_schema.session_status where variable_name = 'SSL_CIPHER'");
  return c == "String " ? "clear" : c.rfind("String ", 0) == 0 ? "TLS" : c;
}

// Each sslmode against the test server, which offers TLS with a certificate
// of its own CA for 127.0.0.1 and localhost, for a user it serves either
// way, one it serves only over TLS (REQUIRE SSL) and one only with a client
// certificate (REQUIRE X509). "127.1" reaches the same server by a name the
// certificate does not hold: verify-ca takes it, verify-full does not.
TEST(SqlDriversTest, MysqlSslModes) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_MYSQL_DSN");
  WEXEL_SERVER_DSN(ca, "WEXEL_TEST_MYSQL_CA");
  WEXEL_SERVER_DSN(otherCa, "WEXEL_TEST_MYSQL_OTHER_CA");
  WEXEL_SERVER_DSN(cert, "WEXEL_TEST_MYSQL_CLIENT_CERT");
  WEXEL_SERVER_DSN(key, "WEXEL_TEST_MYSQL_CLIENT_KEY");
  const std::string rightCa = "sslrootcert='" + ca + "'", wrongCa = "sslrootcert='" + otherCa + "'";
  const std::string clientCert = "sslcert='" + cert + "' sslkey='" + key + "'";
  const std::string unverified = "TLS/SSL error: self-signed certificate in certificate chain";
  struct Case {
    std::string user, more, host, link;
  };
  const Case cases[] = {
      {"wexel", "", "127.0.0.1", "clear"},
      {"wexel", "sslmode=disable " + rightCa, "127.0.0.1", "clear"},
      {"wexel", "sslmode=allow", "127.0.0.1", "clear"},
      {"wexel", "sslmode=prefer", "127.0.0.1", "TLS"},
      {"wexel", "sslmode=prefer " + wrongCa, "127.0.0.1", "clear"},
      {"wexel", "sslmode=require", "127.0.0.1", "TLS"},
      {"wexel", "sslmode=require " + rightCa, "127.0.0.1", "TLS"},
      {"wexel", "sslmode=require " + wrongCa, "127.0.0.1", unverified},
      {"wexel", "sslmode=verify-ca " + rightCa, "127.0.0.1", "TLS"},
      {"wexel", "sslmode=verify-ca " + wrongCa, "127.0.0.1", unverified},
      {"wexel", "sslmode=verify-ca " + rightCa, "127.1", "TLS"},
      {"wexel", "sslmode=verify-full " + rightCa, "127.0.0.1", "TLS"},
      {"wexel", "sslmode=verify-full " + wrongCa, "127.0.0.1", unverified},
      {"wexel", "sslmode=verify-full " + rightCa, "127.1", "TLS/SSL error: Validation of SSL server certificate failed"},
      {"wexel_ssl", "", "127.0.0.1", "Access denied for user 'wexel_ssl'@'127.0.0.1' (using password: YES)"},
      {"wexel_ssl", "sslmode=disable", "127.0.0.1", "Access denied for user 'wexel_ssl'@'127.0.0.1' (using password: YES)"},
      {"wexel_ssl", "sslmode=allow", "127.0.0.1", "TLS"},
      {"wexel_ssl", "sslmode=prefer", "127.0.0.1", "TLS"},
      {"wexel_ssl", "sslmode=require", "127.0.0.1", "TLS"},
      {"wexel_ssl", "sslmode=verify-full " + rightCa, "127.0.0.1", "TLS"},
      {"wexel_x509", "sslmode=require", "127.0.0.1", "Access denied for user 'wexel_x509'@'127.0.0.1' (using password: YES)"},
      {"wexel_x509", "sslmode=require " + clientCert, "127.0.0.1", "TLS"},
      {"wexel_x509", "sslmode=verify-full " + rightCa + " " + clientCert, "127.0.0.1", "TLS"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mysqlLink(mysqlDsnWith(dsn, c.user, c.more, c.host)), c.link) << c.user << " " << c.more << " @" << c.host;
}

// A connection that must be encrypted sends nothing of its login to a
// server that does not offer TLS (the trap offers none): require and
// verify-ca are stopped by the driver, verify-full by the library; prefer
// logs in in clear.
TEST(SqlDriversTest, MysqlRequiredTlsSendsNoClearLogin) {
  ScratchFile f;  // a CA file: the connection ends before it would be read
  AuthSwitchTrap trap;
  const std::string noTls = "mysql: the server does not offer TLS, which sslmode %s requires";
  struct Case {
    std::string more, seen, message;
  };
  const Case cases[] = {
      {"sslmode=require", "no answer", format(noTls, "require")},
      {"sslmode=verify-ca sslrootcert='" + f.path + "'", "no answer", format(noTls, "verify-ca")},
      {"sslmode=verify-full sslrootcert='" + f.path + "'", "no answer",
       "TLS/SSL error: SSL is required, but the server does not support it"},
      {"sslmode=prefer", "answered", "no entry for you"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(trap.login("mysql_native_password", "",
                         [&] {
                           auto r = NewDbProvider("mysql", trap.dsn() + " " + c.more);
                           message = r.ok() ? "ok" : r.error().message();
                         }),
              c.seen)
        << c.more;
    EXPECT_EQ(message, c.message) << c.more;
  }
}

// The TLS library asks for the passphrase of an encrypted key on the
// terminal, or else reads it from the program's standard input: the driver
// gives it an empty one, so such a key is refused and the input stays.
TEST(SqlDriversTest, MysqlEncryptedKeyReadsNoPassphrase) {
  WEXEL_SERVER_DSN(dsn, "WEXEL_TEST_MYSQL_DSN");
  WEXEL_SERVER_DSN(cert, "WEXEL_TEST_MYSQL_CLIENT_CERT");
  WEXEL_SERVER_DSN(key, "WEXEL_TEST_MYSQL_CLIENT_KEY");
  const std::string encrypted = key.substr(0, key.rfind('/') + 1) + "client-encrypted.key";
  std::string left(64, '\0');
  std::string link;
  {
    ScopedStdin input("secret\n");
    link = mysqlLink(mysqlDsnWith(dsn, "wexel_x509", "sslmode=require sslcert='" + cert + "' sslkey='" + encrypted + "'"));
    left.resize(size_t(std::max<ssize_t>(0, ::read(0, left.data(), left.size()))));
  }
  EXPECT_NE(link, "TLS");
  EXPECT_EQ(link, "mysql: sslkey " + encrypted + ": bad decrypt");
  EXPECT_EQ(left, "secret\n");
}


// How a PostgreSQL connection went: "TLS" or "clear", or the open's error.
std::string pgLink(const std::string& dsn) {
  auto r = NewDbProvider("postgres", dsn);
  if (!r) return r.error().message();
  std::string c = cells(*r.value(), "select ssl from pg_stat_ssl where pid = pg_backend_pid()");
  return c == "Bool true" ? "TLS" : c == "Bool false" ? "clear" : c;
}

// A folder anybody may enter, holding a named pipe, a folder and a file
// nobody may read, to be named as the client's files.
struct BadClientFiles {
  std::string dir = test::makeTempDir("client-files");
  BadClientFiles() {
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    EXPECT_EQ(::mkfifo((dir + "/pipe").c_str(), 0644), 0);
    std::filesystem::create_directory(dir + "/folder");
    std::ofstream(dir + "/locked") << "-----BEGIN CERTIFICATE-----\n";
    std::filesystem::permissions(dir + "/locked", std::filesystem::perms::none);
  }
  ~BadClientFiles() { std::filesystem::remove_all(dir); }
};

// Every file a data source hands a client library is looked at before the
// connect: the library opens it with a call that nothing ends (a named pipe
// held the connect past any break), and its own words for a missing one
// named another cause. Against the test servers, which both offer TLS, so
// that each connect would reach the step that reads the file; where the
// library reads a file only beside another (a key beside its certificate,
// a revocation list beside its CA), the other is given too.
TEST(SqlDriversTest, ClientFilesAreCheckedBeforeTheLibraryOpensThem) {
  WEXEL_SERVER_DSN(pg, "WEXEL_TEST_PG_DSN");
  WEXEL_SERVER_DSN(my, "WEXEL_TEST_MYSQL_DSN");
  WEXEL_SERVER_DSN(ca, "WEXEL_TEST_MYSQL_CA");
  WEXEL_SERVER_DSN(cert, "WEXEL_TEST_MYSQL_CLIENT_CERT");
  BadClientFiles bad;
  struct Option {
    const char* driver;
    const char* key;
    std::string more;  // the rest of the data source
  };
  const Option options[] = {
      {"mysql", "sslrootcert", "sslmode=verify-ca"},
      {"mysql", "sslrootcert", "sslmode=require"},
      {"mysql", "sslcert", "sslmode=require"},
      {"mysql", "sslkey", "sslmode=require sslcert='" + cert + "'"},
      {"postgres", "sslrootcert", "sslmode=verify-ca"},
      {"postgres", "sslrootcert", "sslmode=require"},
      {"postgres", "sslcert", "sslmode=require"},
      {"postgres", "sslkey", "sslmode=require sslcert='" + cert + "'"},
      {"postgres", "sslcrl", "sslmode=verify-ca sslrootcert='" + ca + "'"},
      {"postgres", "passfile", "sslmode=disable"},
  };
  const std::pair<const char*, const char*> kinds[] = {
      {"missing", "No such file or directory"},
      {"pipe", "not a regular file"},
      {"folder", "Is a directory"},
      {"locked", "Permission denied"},
  };
  for (const Option& o : options) {
    for (const auto& [name, why] : kinds) {
      const std::string path = bad.dir + "/" + name;
      const std::string dsn =
          (std::string(o.driver) == "mysql" ? my : pg) + " " + o.more + " " + o.key + "='" + path + "'";
      std::string got;
      {
        test::FilesAsNobody nobody;  // root reads the locked file
        ASSERT_TRUE(nobody.ok());
        auto r = NewDbProvider(o.driver, dsn);
        got = r.ok() ? "ok" : r.error().message();
      }
      EXPECT_EQ(got, format("%s: %s %s: %s", o.driver, o.key, path, why)) << o.more;
    }
  }
}

// The files libpq opens while it connects are checked wherever their names
// come from, as those the data source names are: the environment (the
// library's variables), a service's entry and the service file itself
// (PGSERVICEFILE, ~/.pg_service.conf, pg_service.conf in PGSYSCONFDIR),
// and the defaults under the home folder. A named pipe there once held the
// connect past any break; a device is refused alike. Each is found the way
// the library finds it: a file it would not read (TLS off, a password
// given, the data source's own value first, an environment the opener may
// not read, a key without its certificate, a revocation list without its
// root certificate, a name OpenSSL never looks up in sslcrldir) is not
// looked at, and a default that is not there is skipped.
// Every refusal comes before the connect, so no server is needed: the
// connects that go on meet a closed port.
TEST(SqlDriversTest, PostgresFilesFromTheEnvironmentAServiceAndTheDefaultsAreChecked) {
  const std::string dir = test::makeTempDir("pgfiles");
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{dir};
  const std::string home = dir + "/home", sys = dir + "/sys", fifo = dir + "/fifo", good = dir + "/good.pem";
  std::filesystem::create_directories(home + "/.postgresql");
  std::filesystem::create_directories(sys);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(good) << "not a certificate\n";
  auto serviceFile = [&](const std::string& name, const std::string& entry) {
    std::ofstream(dir + "/" + name) << "# services\n[other]\nsslcert=" << good << "\n\n  [x]  \n" << entry << "\n";
    return dir + "/" + name;
  };
  const std::string svcTls = serviceFile("svc-tls", "sslcert=" + fifo);
  const std::string svcPass = serviceFile("svc-pass", "passfile=" + fifo);
  const std::string svcOff = serviceFile("svc-off", "sslmode=disable");
  using Vars = std::vector<std::pair<const char*, std::string>>;
  struct Case {
    const char* name;
    std::string more;           // the rest of the data source
    Vars vars;                  // the environment
    std::string pipeAt;         // a named pipe made there for the case
    std::string refused;        // "<option> <path>", or empty: not refused for a file
    bool env = true;            // the opener may read the environment
    std::string goodAt = "";    // a file made there for the case (the library reads the pipe after it)
  };
  const Case cases[] = {
      {"PGSSLROOTCERT", "sslmode=verify-ca", {{"PGSSLROOTCERT", fifo}}, "", "sslrootcert " + fifo},
      {"PGSSLCERT", "sslmode=require", {{"PGSSLCERT", fifo}}, "", "sslcert " + fifo},
      {"PGSSLKEY", "sslmode=require", {{"PGSSLKEY", fifo}}, "", "sslkey " + fifo, true,
       home + "/.postgresql/postgresql.crt"},
      {"PGSSLCRL", "sslmode=verify-ca", {{"PGSSLCRL", fifo}}, "", "sslcrl " + fifo, true,
       home + "/.postgresql/root.crt"},
      {"PGPASSFILE", "", {{"PGPASSFILE", fifo}}, "", "passfile " + fifo},
      {"PGSSLCERT a device", "sslmode=require", {{"PGSSLCERT", "/dev/zero"}}, "", "sslcert /dev/zero"},
      {"PGSSLMODE from the environment", "", {{"PGSSLMODE", "require"}, {"PGSSLKEY", fifo}}, "", "sslkey " + fifo,
       true, home + "/.postgresql/postgresql.crt"},
      {"PGSERVICEFILE", "service=x", {{"PGSERVICEFILE", fifo}}, "", "service file " + fifo},
      {"PGSERVICE", "", {{"PGSERVICE", "x"}, {"PGSERVICEFILE", fifo}}, "", "service file " + fifo},
      {"PGSYSCONFDIR", "service=x", {{"PGSYSCONFDIR", sys}}, sys + "/pg_service.conf",
       "service file " + sys + "/pg_service.conf"},
      {"~/.pg_service.conf", "service=x", {}, home + "/.pg_service.conf", "service file " + home + "/.pg_service.conf"},
      {"a service's sslcert", "sslmode=require service=x", {{"PGSERVICEFILE", svcTls}}, "", "sslcert " + fifo},
      {"a service's passfile", "service=x", {{"PGSERVICEFILE", svcPass}}, "", "passfile " + fifo},
      {"a service's before the environment's", "sslmode=require service=x",
       {{"PGSERVICEFILE", svcTls}, {"PGSSLCERT", good}}, "", "sslcert " + fifo},
      {"~/.pgpass", "", {}, home + "/.pgpass", "passfile " + home + "/.pgpass"},
      {"~/.postgresql/root.crt", "sslmode=require", {}, home + "/.postgresql/root.crt",
       "sslrootcert " + home + "/.postgresql/root.crt"},
      {"~/.postgresql/root.crl", "sslmode=require", {}, home + "/.postgresql/root.crl",
       "sslcrl " + home + "/.postgresql/root.crl", true, home + "/.postgresql/root.crt"},
      {"~/.postgresql/postgresql.crt", "sslmode=require", {}, home + "/.postgresql/postgresql.crt",
       "sslcert " + home + "/.postgresql/postgresql.crt"},
      {"~/.postgresql/postgresql.key", "sslmode=require", {}, home + "/.postgresql/postgresql.key",
       "sslkey " + home + "/.postgresql/postgresql.key", true, home + "/.postgresql/postgresql.crt"},
      {"a revocation list beside a root certificate", "sslmode=require sslcrl=" + fifo, {}, "", "sslcrl " + fifo,
       true, home + "/.postgresql/root.crt"},
      {"a hashed file of sslcrldir", "sslmode=require sslcrldir=" + dir, {}, dir + "/0123abcd.r0",
       "sslcrldir " + dir + "/0123abcd.r0", true, home + "/.postgresql/root.crt"},
      {"a hashed certificate of sslcrldir", "sslmode=require sslcrldir=/none:" + dir, {}, dir + "/0123abcd.1",
       "sslcrldir " + dir + "/0123abcd.1", true, home + "/.postgresql/root.crt"},
      {"an empty value: the default", "sslmode=require sslcert=''", {}, home + "/.postgresql/postgresql.crt",
       "sslcert " + home + "/.postgresql/postgresql.crt"},
      // Not read by the library, so not looked at.
      {"TLS off in the environment", "", {{"PGSSLMODE", "disable"}, {"PGSSLCERT", fifo}}, "", ""},
      {"TLS off in the service", "service=x", {{"PGSERVICEFILE", svcOff}, {"PGSSLCERT", fifo}}, "", ""},
      {"a password in the environment", "", {{"PGPASSWORD", "pw"}, {"PGPASSFILE", fifo}}, "", ""},
      {"the data source's file first", "sslmode=require sslcert='" + good + "'", {{"PGSSLCERT", fifo}}, "", ""},
      {"no defaults there", "sslmode=require", {}, "", ""},
      // Read only after a root certificate, or a client certificate.
      {"~/.postgresql/root.crl without a root certificate", "sslmode=require", {}, home + "/.postgresql/root.crl", ""},
      {"sslcrldir without a root certificate", "sslmode=require sslcrldir=" + dir, {}, dir + "/0123abcd.r0", ""},
      {"~/.postgresql/postgresql.key without a certificate", "sslmode=require", {},
       home + "/.postgresql/postgresql.key", ""},
      {"a file of sslcrldir the library never looks up", "sslmode=require sslcrldir=" + dir, {}, dir + "/0123abcd.r",
       "", true, home + "/.postgresql/root.crt"},
      {"an opener without the environment", "sslmode=require", {{"PGSSLCERT", fifo}, {"PGSERVICEFILE", fifo}}, "", "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv homeVar("HOME", home);
    std::vector<std::unique_ptr<test::ScopedEnv>> vars;
    for (const auto& [name, value] : c.vars) vars.push_back(std::make_unique<test::ScopedEnv>(name, value));
    if (!c.pipeAt.empty()) {
      ASSERT_EQ(::mkfifo(c.pipeAt.c_str(), 0600), 0);
    }
    if (!c.goodAt.empty()) std::ofstream(c.goodAt) << "not a certificate\n";
    SqlClientRights rights(true, c.env);
    auto r = NewDbProvider("postgres", "host=127.0.0.1 port=1 user=nobody dbname=x " + c.more, rights);
    ASSERT_FALSE(r.ok());
    if (c.refused.empty()) EXPECT_EQ(r.error().message().find("not a regular file"), std::string::npos) << r.error().message();
    else EXPECT_EQ(r.error().message(), "postgres: " + c.refused + ": not a regular file");
    if (!c.pipeAt.empty()) std::filesystem::remove(c.pipeAt);
    if (!c.goodAt.empty()) std::filesystem::remove(c.goodAt);
  }
}

// A service's entry is found as libpq finds it: a group header is a line
// that starts with "[name]" (what follows is ignored), a line counts up to
// its first NUL byte, the whole file is read however long, and the first
// entry and first value of a name count. The entry's sslcert, a named pipe,
// is then refused wherever the entry stands; a file the library would not
// take it from is not looked at (the connect goes on, to a closed port). A
// service that no file defines is refused before the connect.
TEST(SqlDriversTest, PostgresServiceFilesAreReadAsTheLibraryReadsThem) {
  const std::string dir = test::makeTempDir("pgservice");
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{dir};
  const std::string fifo = dir + "/fifo", good = dir + "/good.pem", file = dir + "/services";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(good) << "not a certificate\n";
  std::string past1MiB;
  while (past1MiB.size() <= (size_t(1) << 20)) past1MiB += "# " + std::string(1000, 'x') + "\n";
  const std::string pipe = "sslcert=" + fifo + "\n", refused = "sslcert " + fifo + ": not a regular file";
  const struct {
    const char* name;
    std::string text;
    std::string want;  // the refusal, or empty: the connect went on
  } cases[] = {
      {"a plain header", "[x]\n" + pipe, refused},
      {"a comment after the header", "[x] # production\n" + pipe, refused},
      {"text right after the header", "[x]junk\n" + pipe, refused},
      {"blanks around the header", "  [x]  \n" + pipe, refused},
      {"an entry past 1 MiB", past1MiB + "[x]\n" + pipe, refused},
      {"a line up to its NUL byte", "[x]\nsslcert=" + fifo + std::string(1, '\0') + "junk\n", refused},
      {"the last line without its line feed", "[x]\nsslcert=" + fifo, refused},
      {"another name that starts alike", "[xy]\n" + pipe + "[x]\nsslmode=disable\n", ""},
      {"a header cut short", "[x\n" + pipe + "[x]\nsslmode=disable\n", ""},
      {"the first entry of the name", "[x]\nsslmode=require\n[y]\n" + pipe + "[x]\n" + pipe, ""},
      {"the first value of a keyword", "[x]\nsslcert=" + good + "\n" + pipe, ""},
      {"no such service", "[y]\n" + pipe, "service \"x\" is defined in no service file (" + file + ")"},
      {"an empty file", "", "service \"x\" is defined in no service file (" + file + ")"},
  };
  test::ScopedEnv home("HOME", dir);
  test::ScopedEnv services("PGSERVICEFILE", file);
  test::ScopedEnv sysconf("PGSYSCONFDIR", dir + "/none");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    auto r = NewDbProvider("postgres", "host=127.0.0.1 port=1 user=nobody dbname=x sslmode=require service=x");
    ASSERT_FALSE(r.ok());
    if (c.want.empty()) EXPECT_EQ(r.error().message().find(fifo), std::string::npos) << r.error().message();
    else EXPECT_EQ(r.error().message(), "postgres: " + c.want);
  }
}

// The system's service file is opened only where the user's own
// (~/.pg_service.conf) has no entry of the name, as libpq does: beside a
// user's entry, a system file that is a pipe or that nobody may read is
// not looked at, and the connect goes on; without it, the system file is
// refused as the library would fail on it.
TEST(SqlDriversTest, PostgresSystemServiceFileIsReadOnlyForAServiceTheUsersLacks) {
  const std::string dir = test::makeTempDir("pgsysservice");
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{dir};
  const std::string home = dir + "/home", sys = dir + "/sys", system = sys + "/pg_service.conf";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(sys);
  for (const std::string& d : {dir, home, sys}) std::filesystem::permissions(d, std::filesystem::perms(0755));
  test::ScopedEnv homeVar("HOME", home);
  test::ScopedEnv sysconf("PGSYSCONFDIR", sys);
  const struct {
    const char* name;
    std::string user;  // ~/.pg_service.conf
    bool pipe;         // the system file a pipe, else a file nobody may read
    std::string want;  // the refusal, or empty: the connect went on
  } cases[] = {
      {"the user's entry beside a pipe", "[x]\nsslmode=disable\n", true, ""},
      {"the user's entry beside a locked file", "[x]\nsslmode=disable\n", false, ""},
      {"another entry of the user's beside a pipe", "[y]\nsslmode=disable\n", true,
       "service file " + system + ": not a regular file"},
      {"another entry of the user's beside a locked file", "[y]\nsslmode=disable\n", false,
       "service file " + system + ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(home + "/.pg_service.conf", std::ios::trunc) << c.user;
    std::filesystem::permissions(home + "/.pg_service.conf", std::filesystem::perms(0644));
    std::filesystem::remove(system);
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(system.c_str(), 0600), 0);
    } else {
      std::ofstream(system) << "[x]\nsslmode=disable\n";
      std::filesystem::permissions(system, std::filesystem::perms(0600));
    }
    std::string got;
    {
      test::FilesAsNobody nobody;
      ASSERT_TRUE(nobody.ok());
      auto r = NewDbProvider("postgres", "host=127.0.0.1 port=1 user=nobody dbname=x service=x");
      ASSERT_FALSE(r.ok());
      got = r.error().message();
    }
    if (c.want.empty()) EXPECT_EQ(got.find("service"), std::string::npos) << got;
    else EXPECT_EQ(got, "postgres: " + c.want);
  }
}

// A TLS file of the wrong content that the MariaDB client reads gets the TLS
// library's words with the option and the file that gave them; a failure
// that is not a file's keeps its own words.
TEST(SqlDriversTest, MysqlTlsFileOfTheWrongContentIsNamed) {
  WEXEL_SERVER_DSN(my, "WEXEL_TEST_MYSQL_DSN");
  WEXEL_SERVER_DSN(cert, "WEXEL_TEST_MYSQL_CLIENT_CERT");
  WEXEL_SERVER_DSN(otherCa, "WEXEL_TEST_MYSQL_OTHER_CA");
  ScratchFile f;  // holds a line of text
  // The key of another certificate: the other CA's, beside its certificate.
  const std::string otherKey = otherCa.substr(0, otherCa.rfind('.')) + ".key";
  const struct {
    std::string more;
    std::string want;
  } cases[] = {
      {"sslmode=verify-ca sslrootcert='" + f.path + "'", "sslrootcert " + f.path + ": no certificate or crl found"},
      {"sslmode=require sslcert='" + f.path + "'", "sslcert " + f.path + ": no start line"},
      {"sslmode=require sslcert='" + cert + "' sslkey='" + otherKey + "'", "sslkey " + otherKey + ": key values mismatch"},
      // One of the pair alone: the library reads the other from its file.
      {"sslmode=require sslcert='" + cert + "'",
       "sslcert " + cert + ": no sslkey is given, and the file holds no private key (unsupported)"},
      {"sslmode=require sslkey='" + otherKey + "'",
       "sslkey " + otherKey + ": no sslcert is given, and the file holds no certificate (no start line)"},
  };
  for (const auto& c : cases) {
    auto r = NewDbProvider("mysql", my + " " + c.more);
    EXPECT_EQ(r.ok() ? "ok" : r.error().message(), "mysql: " + c.want) << c.more;
  }
  // The CA that signed nothing the server shows: the words of the check.
  auto r = NewDbProvider("mysql", my + " sslmode=verify-ca sslrootcert='" + otherCa + "'");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().find(otherCa), std::string::npos) << r.error().message();
}

// Files the library would not read are not looked at: the TLS files of a
// connection that never uses TLS, a password file beside a password. Good
// files are read as before.
TEST(SqlDriversTest, FilesTheLibraryWouldNotReadAreNotLookedAt) {
  WEXEL_SERVER_DSN(pg, "WEXEL_TEST_PG_DSN");
  WEXEL_SERVER_DSN(my, "WEXEL_TEST_MYSQL_DSN");
  WEXEL_SERVER_DSN(ca, "WEXEL_TEST_MYSQL_CA");
  WEXEL_SERVER_DSN(cert, "WEXEL_TEST_MYSQL_CLIENT_CERT");
  WEXEL_SERVER_DSN(key, "WEXEL_TEST_MYSQL_CLIENT_KEY");
  BadClientFiles bad;
  const std::string pipes = "sslrootcert='" + bad.dir + "/pipe' sslcert='" + bad.dir + "/pipe' sslkey='" + bad.dir +
                            "/pipe'";
  EXPECT_EQ(mysqlLink(my + " sslmode=disable " + pipes), "clear");
  EXPECT_EQ(pgLink(pg + " sslmode=disable " + pipes + " sslcrl='" + bad.dir + "/pipe'"), "clear");
  EXPECT_EQ(pgLink(pg + " password=unused passfile='" + bad.dir + "/pipe'"), "clear");  // the server trusts
  const std::string good = "sslrootcert='" + ca + "' sslcert='" + cert + "' sslkey='" + key + "'";
  EXPECT_EQ(mysqlLink(my + " sslmode=verify-full " + good), "TLS");
  EXPECT_EQ(pgLink(pg + " sslmode=verify-full " + good), "TLS");
}

// An encrypted client key never has OpenSSL ask for its passphrase (on the
// terminal, or on the program's standard input, which a script piped in
// would lose): libpq is given the data source's sslpassword, and without
// one the connect fails naming the option and the file. Standard input
// keeps what it held.
TEST(SqlDriversTest, PostgresEncryptedClientKeyTakesSslpasswordAndNeverPrompts) {
  WEXEL_SERVER_DSN(pg, "WEXEL_TEST_PG_DSN");
  WEXEL_SERVER_DSN(cert, "WEXEL_TEST_MYSQL_CLIENT_CERT");
  WEXEL_SERVER_DSN(key, "WEXEL_TEST_MYSQL_CLIENT_KEY");
  // Beside the key, the same key under the passphrase "secret".
  const std::string encrypted = key.substr(0, key.rfind('/')) + "/client-encrypted.key";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "secret\n", 7), 7);
  ::close(fds[1]);
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(fds[0], 0), 0);
  ::close(fds[0]);
  const std::string tls = pg + " sslmode=require sslcert='" + cert + "' sslkey='" + encrypted + "'";
  const std::string without = pgLink(tls), empty = pgLink(tls + " sslpassword=''");
  const std::string wrong = pgLink(tls + " sslpassword=wrong"), right = pgLink(tls + " sslpassword=secret");
  char buf[16];
  const ssize_t n = ::read(0, buf, sizeof buf);
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "secret\n");
  const std::string refused = "postgres: sslkey " + encrypted + ": the key is encrypted, and no sslpassword is given";
  EXPECT_EQ(without, refused);
  EXPECT_EQ(empty, refused);
  EXPECT_NE(wrong.find(encrypted), std::string::npos) << wrong;
  EXPECT_EQ(right, "TLS");
}

// A failed TLS step leaves its reason in the TLS library's queue of errors
// of the thread, from which the client libraries word the next failure: a
// connection that fails after another's failure on the same thread names
// its own reason (here a CA file that holds no certificate), never the
// other's (a certificate the wrong CA cannot verify).
TEST(SqlDriversTest, ATlsFailureIsWordedByItsOwnReason) {
  WEXEL_SERVER_DSN(pg, "WEXEL_TEST_PG_DSN");
  WEXEL_SERVER_DSN(my, "WEXEL_TEST_MYSQL_DSN");
  WEXEL_SERVER_DSN(otherCa, "WEXEL_TEST_MYSQL_OTHER_CA");
  ScratchFile notACa;  // a regular file, readable, that holds no certificate
  // The reason alone, after libpq's "connection to server at ... failed: ".
  auto reason = [](const Result<Ref<DbProvider>>& r) {
    if (r.ok()) return std::string("ok");
    const std::string& m = r.error().message();
    const size_t at = m.find(" failed: ");
    return at == std::string::npos ? m : m.substr(at + 9);
  };
  struct Case {
    const char* driver;
    std::string dsn, wrongCa, notACa;
  } cases[] = {
      {"mysql", my, "TLS/SSL error: self-signed certificate in certificate chain",
       "mysql: sslrootcert " + notACa.path + ": no certificate or crl found"},
      {"postgres", pg, "SSL error: certificate verify failed",
       "could not read root certificate file \"" + notACa.path + "\": no certificate or crl found"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(reason(NewDbProvider(c.driver, c.dsn + " sslmode=verify-ca sslrootcert='" + otherCa + "'")), c.wrongCa)
          << c.driver;
      EXPECT_EQ(reason(NewDbProvider(c.driver, c.dsn + " sslmode=verify-ca sslrootcert='" + notACa.path + "'")),
                c.notACa)
          << c.driver;
    }
  }
}

}  // namespace
}  // namespace wexel
