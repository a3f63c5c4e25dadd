// What each driver delivers: one row through a real database, cell by
// cell, as the language sees it ("%T %v"), with its arguments bound as
// parameters. SQLite always; PostgreSQL and MariaDB when the test servers
// run (tests/unit/support/sql_servers.h).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/collections/byte_list.h"
#include "internal/core/lib/io/sql_types.h"
#include "internal/core/text/datetime.h"
#include "internal/core/value/fmt.h"
#include "tests/unit/support/native_call.h"
#include "tests/unit/support/sql_servers.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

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

// Connection keywords that name client files need FileRead.
TEST(SqlDriversTest, PostgresClientFilesInTheDataSource) {
  EXPECT_FALSE(postgresDriver()->namesClientFiles("host=127.0.0.1 port=1 dbname=x"));
  EXPECT_FALSE(postgresDriver()->namesClientFiles("not a conninfo '"));
  for (const char* dsn : {"host=127.0.0.1 sslkey=/etc/shadow", "host=h passfile=/x", "sslrootcert=/x",
                          "postgres://h/db?sslcert=/x", "sslcrl=/x", "sslcrldir=/x"})
    EXPECT_TRUE(postgresDriver()->namesClientFiles(dsn)) << dsn;
}

}  // namespace
}  // namespace wexel
