// DbProvider and DbIter as scripts use them: the messages, the restriction
// check inside `new`, SQLite's one-connection databases and open
// iterators, and the same script against every driver, two tasks included.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <ostream>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "internal/core/lib/io/sql_types.h"
#include "internal/core/session/child_tasks.h"
#include "internal/core/session/session.h"
#include "internal/core/value/string_builder.h"
#include "tests/unit/support/native_call.h"
#include "tests/unit/support/script_fixture.h"
#include "tests/unit/support/sql_servers.h"
#include "tests/unit/support/sqlite_limits.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

using test::Script;

// A scratch directory, removed with everything in it.
struct ScratchDir {
  std::string dir = test::makeTempDir("sql");
  ~ScratchDir() { std::filesystem::remove_all(dir); }
  const std::string& path() const { return dir; }
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

constexpr const char* kMem = "DbProvider.sqlite \":memory:\" DbProvider.new^ drop const: db\n";

struct Case {
  const char* name;
  const char* text;
  const char* want;
};

TEST(SqlTypesTest, Messages) {
  const Case cases[] = {
      {"no table", "\"select * from nope\" db.query^", "ERROR: no such table: nope"},
      {"dsn kind", "DbProvider.sqlite 5 DbProvider.new^",
       "ERROR: DbProvider.new: dsn must be String or Moniker, got Int"},
      {"key kind", "5 \"x\" DbProvider.new^", "ERROR: type mismatch: expected String, got Int"},
      {"unknown key", "\"nodb\" \"x\" DbProvider.new^ $ sp $", "false sql: unknown driver \"nodb\""},
      {"typed list", "\"select ?\" StringList.new^ db.queryWithArgs^",
       "ERROR: type mismatch: expected *List, got *StringList"},
      {"argument kind", "\"select ?, ?\" ( 1 ( 2 ) ) db.execWithArgs^",
       "ERROR: sql: argument 2: unsupported type *List"},
      {"argument count", "\"select ?\" ( 1 2 ) db.queryWithArgs^", "ERROR: sql: expected 1 arguments, got 2"},
      {"duplicate column", "\"select 1 as x, 2 as x\" db.query^", "ERROR: SFM.Add: duplicate name \"x\""},
      {"released", ": each foreach i $ /foreach ; \"select 1 as a where 0\" db.query^ dup each .getColumnNames^",
       "ERROR: DbIter: result set released"},
      {"exec pushes nothing", "\"create table t(a)\" db.exec^ depth $", "0"},
      {"keys", "DbProvider.postgres $ sp DbProvider.mysql $ sp DbProvider.sqlite $", "postgres mysql sqlite"},
      {"memory sees its own table",
       "\"create table t(a)\" db.exec^ \"insert into t values(?)\" ( 7 ) db.execWithArgs^ "
       ": each foreach i .a $ drop /foreach ; \"select a from t\" db.query^ each",
       "7"},
      {"write inside an open iterator",
       "\"create table t(a)\" db.exec^ \"create table u(a)\" db.exec^ \"insert into t values(1),(2)\" db.exec^ "
       ": copy foreach i .a ( ) \"insert into u values(?)\" ( 5 ) db.execWithArgs^ drop drop /foreach ; "
       "\"select a from t\" db.query^ copy "
       ": each foreach i .n $ drop /foreach ; \"select count(*) as n from u\" db.query^ each",
       "2"},
      {"moniker", "DbProvider.sqlite \":memory:\" Moniker.new^ DbProvider.new^ $ drop", "true"},
  };
  for (const Case& c : cases) {
    Script s;
    EXPECT_EQ(s(std::string(kMem) + c.text), c.want) << c.name;
  }
}

// A query with arguments runs a prepared statement kept from the last
// query (or exec) of the same text. It still answers for the schema as it
// is now, and a result set still open on it is not disturbed when the same
// text runs again (the inner loop below) nor when an exec of that text runs.
TEST(SqlTypesTest, AKeptQueryStatementAnswersRightly) {
  constexpr const char* kWords =
      "\"create table t(a, b)\" db.exec^ \"insert into t values(1, 'x'), (2, 'y'), (3, 'z')\" db.exec^\n"
      // arg: v -- list; from: a -- iter (the rows past a); show: iter --
      ": arg ( ) >xs x:.append^ xs> ;\n"
      ": from \"select * from t where a > ?\" swap arg db.queryWithArgs^ ;\n"
      ": show dup .getColumnNames^ \",\" str::join $ foreach \" \" $ i .a $ drop /foreach ;\n";
  const Case cases[] = {
      {"again", "1 from show \"; \" $ 0 from show", "a,b 2 3; a,b 1 2 3"},
      {"a column added", "1 from show \"alter table t add column c\" db.exec^ \"; \" $ 1 from show",
       "a,b 2 3; a,b,c 2 3"},
      {"the table made anew", "1 from show \"drop table t\" db.exec^ \"create table t(a)\" db.exec^ "
       "\"insert into t values(5)\" db.exec^ \"; \" $ 1 from show",
       "a,b 2 3; a 5"},
      {"the column gone", "1 from show \"drop table t\" db.exec^ \"create table t(b)\" db.exec^ \"; \" $ 1 from show",
       "a,b 2 3; ERROR: no such column: a"},
      {"the same text inside its own rows",
       ": go 0 from foreach i .a dup $ \":\" $ from foreach i .a $ drop /foreach \" \" $ drop /foreach ; go",
       "1:23 2:3 3: "},
      {"an exec of the text inside its rows",
       ": go 0 from foreach i .a dup $ \"select * from t where a > ?\" swap arg db.execWithArgs^ drop /foreach ; "
       "go \" \" $ 2 from show",
       "123 a,b 3"},
  };
  for (const Case& c : cases) {
    Script s;
    EXPECT_EQ(s(std::string(kMem) + kWords + c.text), c.want) << c.name;
  }
}

TEST(SqlTypesTest, RestrictionCheckedInsideNew) {
  const struct {
    uint32_t mask;
    const char* key;
    const char* want;
  } cases[] = {
      {0x1000, "sqlite", "ERROR: operation not allowed"},
      {0x2000, "sqlite", "ERROR: operation not allowed"},
      {0x800000, "sqlite", "ERROR: operation not allowed"},
      {0x800000, "postgres", "ERROR: operation not allowed"},
      {0x1000 | 0x2000, "postgres", "false"},  // only Db matters: it tries, and cannot connect
  };
  for (const auto& c : cases) {
    Script s(c.mask);
    std::string out = s(std::string("\"") + c.key + "\" \"host=127.0.0.1 port=1\" DbProvider.new^ $");
    EXPECT_EQ(out, c.want) << c.key << " under " << c.mask;
  }
  Script s(0x1000);
  EXPECT_EQ(s("DbProvider.sqlite $ sp DbProvider.mysql $"), "sqlite mysql");
  // A data source naming a client-side file needs FileRead as well; one
  // naming a Unix socket by its path needs FileSystemRead.
  const struct {
    const char* key;
    const char* dsn;
    uint32_t needs;
  } named[] = {
      {"postgres", "host=127.0.0.1 port=1 sslkey=/etc/shadow", 0x1000},
      {"postgres", "service=anything", 0x1000},
      {"postgres", "host=/run/postgresql port=1", 0x4000},
      {"postgres", "host=127.0.0.1,/tmp port=1", 0x4000},
      {"mysql", "socket=/run/mysqld/mysqld.sock", 0x4000},
  };
  for (const auto& c : named) {
    std::string text = std::string("\"") + c.key + "\" \"" + c.dsn + "\" DbProvider.new^ $";
    EXPECT_EQ(Script(c.needs)(text), "ERROR: operation not allowed") << c.dsn;
    EXPECT_EQ(Script(0x7000 & ~c.needs)(text), "false") << c.dsn;
  }
}

// A task with no file bits, handed a SQLite handle, can neither read nor
// write nor probe a file through it, and no statement of it reaches a raw
// pointer; what only reads or tunes the open database still runs.
TEST(SqlTypesTest, SqliteHandleInATaskWithoutFileBits) {
  ScratchDir dir;
  std::string other = (std::filesystem::path(dir.path()) / "o.db").string();
  Script s;
  ASSERT_EQ(s(std::string(kMem) + "\"create table t(a)\" db.exec^ \"ok\" $"), "ok");
  s.task->restrict = 0x7000;
  const struct {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"attach", "\"attach '" + other + "' as o\" db.exec^", "ERROR: operation not allowed"},
      {"vacuum into", "\"vacuum into ?\" ( \"" + other + "\" ) db.execWithArgs^", "ERROR: operation not allowed"},
      {"temp folder", "\"pragma temp_store_directory = '" + dir.path() + "'\" db.exec^", "ERROR: operation not allowed"},
      {"journal", "\"pragma journal_mode\" db.query^ drop", "ERROR: operation not allowed"},
      {"pointer", "\"select fts3_tokenizer('evil', x'4141414141414141')\" db.query^ drop",
       "ERROR: operation not allowed"},
      {"address", "\"select fts3_tokenizer('simple')\" db.query^ drop", "ERROR: operation not allowed"},
      {"join of a pragma",
       ": each foreach i .n $ drop /foreach ; "
       "\"select count(*) as n from (values(1),(2)) join pragma_database_list\" db.query^ each",
       "ERROR: operation not allowed"},
      {"tuning", "\"pragma user_version = 3\" db.exec^ : each2 foreach i .user_version $ drop /foreach ; "
                 "\"pragma user_version\" db.query^ each2",
       "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(s(c.text), c.want) << c.name;
  EXPECT_FALSE(std::filesystem::exists(other));
}

// Through the binding: a task allowed files attaches a database file.
TEST(SqlTypesTest, SqliteAttachForATaskAllowedFiles) {
  ScratchDir dir;
  std::string other = (std::filesystem::path(dir.path()) / "o.db").string();
  Script s;
  EXPECT_EQ(s(std::string(kMem) + "\"attach ? as o\" ( \"" + other + "\" ) db.execWithArgs^ "
              "\"create table o.t(a)\" db.exec^ \"ok\" $"),
            "ok");
  EXPECT_TRUE(std::filesystem::exists(other));
}

// A task that reads with an open iterator writes through the same
// connection: no "database is locked" from its own read lock.
TEST(SqlTypesTest, SqliteFileWriteWhileOwnIteratorReads) {
  ScratchDir dir;
  Script s;
  std::string db = (std::filesystem::path(dir.path()) / "w.db").string();
  std::string out = s("DbProvider.sqlite \"" + db + "\" DbProvider.new^ drop const: db\n" +
                      "\"create table t(a)\" db.exec^ \"create table u(a)\" db.exec^ "
                      "\"insert into t values(1),(2),(3)\" db.exec^\n"
                      ": copy foreach i .a ( ) swap drop \"insert into u values(?)\" ( 1 ) db.execWithArgs^ drop drop "
                      "/foreach ;\n"
                      "\"select a from t\" db.query^ copy\n"
                      ": each foreach i .n $ drop /foreach ; \"select count(*) as n from u\" db.query^ each");
  EXPECT_EQ(out, "3");
}

// A dropped iterator lets go of its rows and its connection.
TEST(SqlTypesTest, DroppedIteratorGivesItsConnectionBack) {
  test::ensureBuiltInTypes();
  ScratchDir dir;
  auto r = NewDbProvider("sqlite", (std::filesystem::path(dir.path()) / "d.db").string());
  ASSERT_TRUE(r.ok());
  SqlPool& pool = *r.value()->db;
  ASSERT_TRUE(pool.exec(nullptr, "create table t(a); insert into t values(1),(2)", {}).ok());
  auto q = pool.query(nullptr, "select a from t", {});
  ASSERT_TRUE(q.ok());
  {
    Ref<DbIter> it = makeRef<DbIter>(std::move(q).value(), nullptr);
    ASSERT_TRUE(it->GetNext());
    EXPECT_EQ(pool.idleCount(), 0);
    EXPECT_EQ(it->protoObj()->Len(), 1);
  }
  EXPECT_EQ(pool.idleCount(), 1);
  EXPECT_TRUE(pool.exec(nullptr, "drop table t", {}).ok());
}

// ( iter -- ) prints each row's id; ( -- ) prints the row count of t.
constexpr const char* kIdsAndCount =
    ": ids foreach i .id $ sp drop /foreach ;\n"
    ": rowCount \"select count(*) as n from t\" db.query^ foreach i .n $ drop /foreach ;\n";

// Five rows of which the third cannot be given: the run fails with the
// engine's message once the first two are seen, never as if the rows had
// ended there. db::queryMaps fails alike, and the handle runs the next
// statement. Each case is a database file of its own, made (and for the
// damaged page, spoiled) before the handle that reads it is opened.
TEST(SqlTypesTest, ALaterRowThatFailsFailsTheRun) {
  // The engine's memory limit lowered for the one case that meets it, so
  // the row that passes it stays small.
  ScratchDir dir;
  const struct {
    const char* name;
    const char* third;   // row 3's x; the others hold their id
    const char* column;  // the query's second column
    bool damagePages;    // every page after the table's root spoiled: row 3's overflow chain
    bool lowered;
    std::string want;
  } cases[] = {
      {"malformed JSON", "'bad json'", "json(x)", false, false, "malformed JSON"},
      {"integer overflow", "-9223372036854775808", "abs(x)", false, false, "integer overflow"},
      // Row 3 alone spills over into pages of its own, after the table's
      // root page where every row starts.
      {"damaged later page", "zeroblob(10000)", "x", true, false, "database disk image is malformed"},
      {"the engine's memory limit", "200000000", "length(randomblob(x))", false, true,
       sqlMemoryLimitError().message()},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = dir.path() + "/" + std::to_string(++n) + ".db";
    const std::string open = "DbProvider.sqlite \"" + file + "\" DbProvider.new^ drop const: db\n";
    {
      Script make;
      ASSERT_EQ(make(open + "\"create table t(id integer primary key, x)\" db.exec^ "
                            "\"insert into t values (1, 1), (2, 2), (3, " + c.third + "), (4, 4), (5, 5)\" db.exec^"),
                "")
          << c.name;
    }
    if (c.damagePages) {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(0, std::ios::end);
      const auto size = int64_t(f.tellg());
      ASSERT_GE(size, 4 * 4096) << c.name << ": row 3 spills over into pages 3 and 4";
      // Each page's first four bytes, an overflow page's next page: now
      // past the end of the file, which the engine finds when it reads row 3.
      for (int64_t at = 2 * 4096; at < size; at += 4096) {
        f.seekp(at);
        f.write("\xff\xff\xff\xff", 4);
      }
      ASSERT_TRUE(f.good()) << c.name;
    }
    std::optional<test::LoweredSqliteLimit> lowered;
    if (c.lowered) lowered.emplace(int64_t(64) << 20);
    const std::string query = "\"select id, " + std::string(c.column) + " as v from t order by id\"";
    Script s;
    ASSERT_EQ(s(open + kIdsAndCount), "") << c.name;
    EXPECT_EQ(s(query + " db.query^ ids \"after\" $"), "1 2 ERROR: " + c.want) << c.name;
    EXPECT_EQ(s("db " + query + " db::queryMaps .len $"), "ERROR: " + c.want) << c.name;
    EXPECT_EQ(s("rowCount"), "5") << c.name;
  }
}

// A statement that fails on a server after sending some rows fails the run
// with the server's message. Both drivers hand the rows over as they come,
// so the rows before the failure are seen (as with SQLite). The handle
// then runs the next statement.
TEST(SqlTypesTest, ALaterRowThatFailsOnAServerFailsTheQuery) {
  const struct {
    const char* name;
    const char* key;
    const char* dsnVar;
    const char* query;  // row 3 of t fails as the server sends the rows
    const char* want;
    const char* seen;  // the ids printed before the failure
  } cases[] = {
      {"postgres", "postgres", "WEXEL_TEST_PG_DSN", "select id, 10 / (id - 3) as v from t", "division by zero", "1 2 "},
      {"mysql", "mysql", "WEXEL_TEST_MYSQL_DSN",
       "select id, (select 1 from t as u where u.id <= t.id and t.id >= 3) as v from t",
       "Subquery returns more than 1 row", "1 2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WEXEL_SERVER_DSN(dsn, c.dsnVar);
    Script s;
    ASSERT_EQ(s(std::string("DbProvider.") + c.key + " \"" + dsn + "\" DbProvider.new^ drop const: db\n" + kIdsAndCount +
                "\"drop table if exists t\" db.exec^ \"create table t(id integer primary key)\" db.exec^ "
                "\"insert into t values (1), (2), (3), (4), (5)\" db.exec^"),
              "");
    const std::string query = std::string("\"") + c.query + "\"";
    EXPECT_EQ(s(query + " db.query^ ids \"after\" $"), std::string(c.seen) + "ERROR: " + c.want);
    EXPECT_EQ(s("db " + query + " db::queryMaps .len $"), std::string("ERROR: ") + c.want);
    EXPECT_EQ(s("rowCount"), "5");
  }
}

// The same through the host interface: the failure is the engine's error,
// the rows are released with the connection, and the iterator stays ended.
// The memory limit's refusal stays one a script may catch.
TEST(SqlTypesTest, ALaterRowThatFailsReleasesItsConnection) {
  test::ensureBuiltInTypes();
  ScratchDir dir;
  auto r = NewDbProvider("sqlite", (std::filesystem::path(dir.path()) / "j.db").string());
  ASSERT_TRUE(r.ok());
  SqlPool& pool = *r.value()->db;
  ASSERT_TRUE(pool.exec(nullptr, "create table t(x); insert into t values('{}'), ('[]'), ('bad json'), ('1')", {}).ok());
  auto q = pool.query(nullptr, "select json(x) as j from t", {});
  ASSERT_TRUE(q.ok());
  Ref<DbIter> it = makeRef<DbIter>(std::move(q).value(), nullptr);
  ASSERT_TRUE(it->GetNext());
  ASSERT_TRUE(it->GetNext());
  EXPECT_EQ(pool.idleCount(), 0);
  std::string failed;
  try {
    it->GetNext();
  } catch (const Fault& f) {
    failed = f.message();
  }
  EXPECT_EQ(failed, "malformed JSON");
  EXPECT_EQ(pool.idleCount(), 1);
  EXPECT_FALSE(it->GetNext());
  EXPECT_TRUE(it->Current().isNull());

  test::LoweredSqliteLimit lowered(int64_t(64) << 20);
  Script s;
  EXPECT_EQ(s(std::string(kMem) +
              ": grow \"select length(randomblob(column1)) as n from (values (1), (2), (200000000), (4))\" db.query^ "
              "try foreach i .n $ sp drop /foreach catch $ /try ; grow \" \" $ \"select 1\" db.exec^ \"again\" $"),
            "1 2 " + sqlMemoryLimitError().message() + " again");
}

// A break of the task (a user's Ctrl+C, a parent's stop) ends a SQLite
// statement whose every step is long at once, not a thousand steps later:
// the break wakes the connection the task is stepping. A long later row of
// a query is cut short too, and fails the run rather than ending its rows. The statement would
// take minutes; the break comes from another thread once it runs.
TEST(SqlTypesTest, ABreakEndsASqliteStatementOfLongSteps) {
  const std::string slow =
      "with recursive r(i) as (select 1 union all select i + 1 from r where i < 2000) "
      "select length(randomblob(20000000)) as n from r";
  const Case cases[] = {
      {"exec", "\"create table t as select * from (@slow)\" db.exec^ \"done\" $", "ERROR: interrupted"},
      {"execWithArgs", "\"create table t as select * from (@slow) where ?\" ( 1 ) db.execWithArgs^ \"done\" $",
       "ERROR: interrupted"},
      {"query", "\"select sum(n) from (@slow)\" db.query^ \"done\" $", "ERROR: interrupted"},
      // The long work is row 3's: the break ends that step, and the rows
      // before it were seen.
      {"a later row",
       "\"select case when column1 = 3 then (with recursive r(i) as (select 1 union all select i + 1 from r "
       "where i < 1000000000) select count(*) from r) else column1 end as n from (values (1), (2), (3), (4))\" "
       "db.query^ : each foreach i .n $ sp drop /foreach ; each \"done\" $",
       "1 2 ERROR: interrupted"},
  };
  for (const Case& c : cases) {
    Script s;
    ASSERT_EQ(s(kMem), "");
    std::atomic<bool> over{false};
    std::thread breaker([&] {
      // Once the statement has begun: its first blob is being made.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (!over) s.task->Break();
    });
    auto began = std::chrono::steady_clock::now();
    std::string out = s(replaceAll(c.text, "@slow", slow));
    over = true;
    breaker.join();
    EXPECT_EQ(out, c.want) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << c.name;  // generous
  }
}

// A database file another connection holds locked: the statement waits for
// the lock, and a break of the task ends that wait ("interrupted") while
// the lock is still held, where the wait once slept on until the lock came
// free or its 5 s were up. The statement never runs. Opening a handle,
// which reads the file's schema, waits and ends alike. A lock let go while
// the statement waits lets it run. The holder lets go 2 s after the break,
// a hang bound far above the wait's end.
TEST(SqlTypesTest, ABreakEndsTheWaitForALockedSqliteFile) {
  ScratchDir dir;
  const std::string file = dir.path() + "/locked.db";
  const std::string open = "DbProvider.sqlite \"" + file + "\" DbProvider.new^ drop const: db\n";
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "create table t(a); insert into t values(1)", nullptr, nullptr, nullptr), SQLITE_OK);
  auto rows = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(holder, "select count(*) from t", -1, &st, nullptr);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  };
  const struct {
    const char* name;
    std::string before;  // run before the lock is taken
    std::string text;
    bool breaks;  // else the holder lets go
    const char* want;
    int64_t rows;  // in the table afterwards
  } cases[] = {
      {"a statement, broken", open, "\"insert into t values(2)\" db.exec^ \"done\" $", true, "ERROR: interrupted", 1},
      {"a query, broken", open, "\"insert into t values(2) returning a\" db.query^ \"done\" $", true,
       "ERROR: interrupted", 1},
      {"opening, broken", "", open + "\"done\" $", true, "ERROR: interrupted", 1},
      {"the lock let go", open, "\"insert into t values(2)\" db.exec^ \"done\" $", false, "done", 2},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sqlite3_exec(holder, "delete from t where a <> 1", nullptr, nullptr, nullptr), SQLITE_OK);
    Script s;
    ASSERT_EQ(s(c.before), "") << c.name;
    ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
    std::atomic<bool> over{false}, letGo{false};
    std::thread other([&] {
      // Once the statement waits for the lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (c.breaks) {
        s.task->Break();
        for (int i = 0; i < 200 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
      letGo = true;
    });
    std::string out = s(c.text);
    const bool endedWhileHeld = !letGo;
    over = true;
    other.join();
    EXPECT_EQ(out, c.want) << c.name;
    if (c.breaks) {
      EXPECT_TRUE(endedWhileHeld) << c.name;
    }
    EXPECT_EQ(rows(), c.rows) << c.name;
  }
  sqlite3_close(holder);
}

// The same scripts against each driver: @1.. become the driver's
// placeholders, @blob its bytes type, @dsn the data source.
struct Target {
  const char* name;
  const char* key;
  const char* dsnVar;  // null: SQLite in a temporary directory
  bool dollar;
  const char* blob;
  const char* moreThanOne = nullptr;  // a part of the refusal of a query of more than one statement
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class SqlEveryDriver : public ::testing::TestWithParam<Target> {
 protected:
  std::string prepare(const std::string& dsn, std::string text) {
    const Target& t = GetParam();
    for (int i = 9; i >= 1; --i) text = replaceAll(text, "@" + std::to_string(i), t.dollar ? "$" + std::to_string(i) : "?");
    text = replaceAll(text, "@blob", t.blob);
    text = replaceAll(text, "@key", t.key);
    return replaceAll(text, "@dsn", dsn);
  }
  ScratchDir dir;
};

#define TARGET_DSN(dsn)                                                                \
  std::string dsn = (std::filesystem::path(dir.path()) / "e.db").string();             \
  if (GetParam().dsnVar) {                                                             \
    WEXEL_SERVER_DSN(server_, GetParam().dsnVar);                                      \
    dsn = server_;                                                                     \
  }

TEST_P(SqlEveryDriver, RowsColumnNamesRollbackDuplicateNames) {
  TARGET_DSN(dsn);
  Script s;
  std::string out = s(prepare(dsn,
                              "DbProvider.@key \"@dsn\" DbProvider.new^ drop const: db\n"
                              "\"drop table if exists t\" db.exec^\n"
                              "\"create table t(a integer, b text, c real, d @blob)\" db.exec^\n"
                              "\"insert into t values(@1, @2, @3, @4)\" ( 1 \"x\" 2.5 null ) db.execWithArgs^\n"
                              ": rows \"select a, b, c, d from t\" db.query^ foreach i .a $ sp .b $ sp .c $ sp .d $ "
                              "nl drop /foreach ;\n"
                              "rows\n"
                              "\"select a, b from t\" db.query^ >xs x:.getColumnNames^ \",\" str::join $ nl xs> drop\n"
                              "\"begin\" db.exec^ \"insert into t(a) values(@1)\" ( 2 ) db.execWithArgs^ "
                              "\"rollback\" db.exec^\n"
                              "rows\n"
                              "\"select a as x, b as x from t\" db.query^\n"));
  EXPECT_EQ(out, "1 x 2.5 null\na,b\n1 x 2.5 null\nERROR: SFM.Add: duplicate name \"x\"");
}

// A session's output, then "ERROR: <text>" when the run failed; waits for
// its child tasks to end.
std::string runInSession(const std::string& text) {
  SessionOptions opts{SessionKindLocal, true, 0};
  Result<Ref<Session>> s = NewSession(&opts);
  if (!s) return "ERROR: " + s.error().message();
  s.value()->SetStderr(Value::object(NewStringBuilder()));  // children inherit both sinks
  RunResult r = s.value()->RunScriptWithOutput(text);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (LiveChildTaskThreads() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::optional<Error> e = r.Unwrap();
  return r.Output + (e ? "ERROR: " + e->message() : "");
}

// A begins and inserts; B (a child task) does not see the row; A rolls
// back; B's insert stays.
TEST_P(SqlEveryDriver, TwoTasksEachInTheirOwnTransaction) {
  TARGET_DSN(dsn);
  std::string out =
      runInSession(prepare(dsn,
                "DbProvider.@key \"@dsn\" DbProvider.new^ drop const: db\n"
                "\"drop table if exists two\" db.exec^ \"create table two(a integer)\" db.exec^\n"
                "0 pipe::new const: toB 0 pipe::new const: toA\n"
                ": countRows \"select count(*) as n from two\" db.query^ foreach i .n $ drop /foreach ;\n"
                ": childB drop toB pipe> drop \"B sees \" $ countRows nl true toA >pipe toB pipe> drop "
                "\"insert into two values(@1)\" ( 2 ) db.execWithArgs^ true toA >pipe ;\n"
                ": main \"begin\" db.exec^ \"insert into two values(@1)\" ( 1 ) db.execWithArgs^ "
                "Pip.newPipParams^ spawn: childB true toB >pipe toA pipe> drop \"A sees \" $ countRows nl "
                "\"rollback\" db.exec^ true toB >pipe toA pipe> drop \"then \" $ countRows "
                "\"select a from two\" db.query^ foreach i .a sp $ drop /foreach ;\n"
                "main"));
  EXPECT_EQ(out, "B sees 0\nA sees 1\nthen 1 2");
}

// A child task that ends inside its transaction: the transaction is rolled
// back and its connection serves the others (SQLite's write lock with it).
TEST_P(SqlEveryDriver, ATaskThatEndsInsideATransactionIsRolledBack) {
  TARGET_DSN(dsn);
  SessionOptions opts{SessionKindLocal, true, 0};
  Result<Ref<Session>> made = NewSession(&opts);
  ASSERT_TRUE(made.ok());
  Session& s = *made.value();
  s.SetStderr(Value::object(NewStringBuilder()));
  RunResult r = s.RunScriptWithOutput(prepare(
      dsn,
      "DbProvider.@key \"@dsn\" DbProvider.new^ drop const: db\n"
      "\"drop table if exists ended\" db.exec^ \"create table ended(a integer)\" db.exec^\n"
      ": leaves drop \"begin\" db.exec^ \"insert into ended values(@1)\" ( 1 ) db.execWithArgs^ ;\n"
      ": start Pip.newPipParams^ spawn: leaves ; start"));
  ASSERT_FALSE(r.Unwrap().has_value()) << r.Output << r.Unwrap()->message() << r.Status;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (LiveChildTaskThreads() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  r = s.RunScriptWithOutput(prepare(dsn,
                                    "\"insert into ended values(@1)\" ( 2 ) db.execWithArgs^ "
                                    ": each foreach i .a $ drop /foreach ; \"select a from ended\" db.query^ each"));
  EXPECT_EQ(r.Output + (r.Unwrap() ? r.Unwrap()->message() : ""), "2");
}

// A query reads the rows of one statement. A text that holds more is
// refused by every word that reads rows, before any of it runs: the table
// is as it was, and still there, after each. After the one statement a ";",
// blanks and comments are fine, and a ";" inside a string or a comment
// begins no statement.
TEST_P(SqlEveryDriver, AQueryRunsOneStatement) {
  TARGET_DSN(dsn);
  Script s;
  ASSERT_EQ(s(prepare(dsn,
                      "DbProvider.@key \"@dsn\" DbProvider.new^ drop const: db\n"
                      "\"drop table if exists one\" db.exec^ \"create table one(a integer)\" db.exec^\n"
                      "\"insert into one values(1)\" db.exec^\n"
                      ": rows foreach i .a $ \";\" $ drop /foreach ;\n"
                      ": table \"select a from one order by a\" db.query^ rows ;")),
            "");
  const char* refused[] = {
      "\"select 1 as a; insert into one values(9)\" db.query^",
      "\"insert into one values(8); select 2 as a\" db.query^",
      "\"select 1 as a; drop table one\" db.query^ rows",
      "\"select @1 as a; insert into one values(7)\" ( 1 ) db.queryWithArgs^",
      "\"select 'x;y' as a; insert into one values(6)\" db.query^",
      "\"select 1 as a; /* ; */ insert into one values(5)\" db.query^",
      "\"select 1 as a -- ;\n; insert into one values(4)\" db.query^",
      "db \"select 1 as a; insert into one values(3)\" db::queryMaps",
      "db \"select @1 as a; insert into one values(2)\" ( 1 ) db::queryMapsWithArgs",
      "db \"select 1 as a; delete from one\" db::queryTable",
      "db \"select 1 as a; update one set a = 10\" db::scalar",
  };
  for (const char* text : refused) {
    std::string out = s(prepare(dsn, text));
    EXPECT_EQ(out.rfind("ERROR: ", 0), 0u) << text << ": " << out;
    if (GetParam().moreThanOne) {
      EXPECT_NE(out.find(GetParam().moreThanOne), std::string::npos) << text << ": " << out;
    }
    EXPECT_EQ(s("table"), "1;") << text;
  }
  const Case accepted[] = {
      {"a trailing ';'", "\"select a from one;\" db.query^ rows", "1;"},
      {"blanks and comments after", "\"select a from one ;  -- the end\n  /* really */ \" db.query^ rows", "1;"},
      {"a ';' in a string", "\"select 'x; insert into one values(2)' as a\" db.query^ rows",
       "x; insert into one values(2);"},
      {"a ';' in a comment", "\"select a /* ; insert into one values(2); */ from one\" db.query^ rows", "1;"},
      {"a ';' in a line comment", "\"select a from one -- ; insert into one values(2)\n\" db.query^ rows", "1;"},
      {"with arguments and a trailing ';'", "\"select a from one where a = @1;\" ( 1 ) db.queryWithArgs^ rows", "1;"},
      {"db::scalar", "db \"select count(*) from one; -- one row\" db::scalar $", "1"},
  };
  for (const Case& c : accepted) {
    EXPECT_EQ(s(prepare(dsn, c.text)), c.want) << c.name;
    EXPECT_EQ(s("table"), "1;") << c.name;
  }
}

// The databases a task and the tasks it starts hold in memory share one
// bound: however many tasks a script starts, each filling a memory database
// of its own until it is refused, the engine keeps the rest of its limit
// and the starting task's ordinary statements all go on (they once failed
// with the engine's limit, which eight such tasks reached together). The
// limits are lowered for the test: a database may take 4 MiB, the tree's
// share (alone) 8 MiB, the engine 64 MiB. Each task tells how it was refused: S
// by the share, F by its database's own bound; then come the main task's
// failed statements, of 100. (A task that comes when the share is full
// may be refused its handle already: opening one takes a page.)
TEST(SqlTypesTest, TheTasksAScriptStartsShareItsMemoryBound) {
  test::LoweredSqliteLimit lowered(int64_t(64) << 20, test::LoweredSqliteLimit::Allocation::Lowered);
  ScratchDir dir;
  for (int kids : {8, 16}) {
    SCOPED_TRACE(kids);
    std::string out = runInSession(
        std::to_string(kids) + " const: kids  kids pipe::new const: filled  kids pipe::new const: release\n"
        "DbProvider.sqlite \"" + dir.path() + "/main" + std::to_string(kids) + ".db\" DbProvider.new^ drop const: fdb\n"
        "\"create table f(a)\" fdb.exec^ \"pragma synchronous = off\" fdb.exec^\n"
        ": fill drop DbProvider.sqlite \":memory:\" DbProvider.new^ if >xs\n"
        "  begin try \"create table if not exists t(b)\" x:.exec^ "
        "\"insert into t values(zeroblob(1000000))\" x:.exec^ false catch filled >pipe true /try until\n"
        "  else filled >pipe null >xs then release pipe> drop xdrop ;\n"
        ": how dup \"hold in memory may take\" str::contains if drop \"S\" else "
        "dup \"database or disk is full\" str::contains if drop \"F\" then then ;\n"
        ": small try \"insert into f values(1)\" fdb.exec^ "
        "\"select count(*), length(randomblob(1000000)) from f\" fdb.query^ foreach /foreach 0 catch drop 1 /try ;\n"
        ": main 1 kids range foreach Pip.newPipParams^ spawn: fill /foreach\n"
        "  1 kids range foreach filled pipe> how $ /foreach\n"
        "  0 1 100 range foreach small + /foreach \" \" $ $\n"
        "  1 kids range foreach true release >pipe /foreach ;\n"
        "main");
    const size_t blank = out.find(' ');
    ASSERT_NE(blank, std::string::npos) << out;
    const std::string refusals = out.substr(0, blank);
    EXPECT_EQ(refusals.size(), size_t(kids)) << out;
    EXPECT_EQ(refusals.find_first_not_of("SF"), std::string::npos) << out;
    EXPECT_LE(std::count(refusals.begin(), refusals.end(), 'F'), 2) << out;  // the share holds two such
    EXPECT_EQ(out.substr(blank), " 0") << out;
  }
}

// A SQLite file that cannot be opened names the word and the file after the
// engine's words, which name neither; a moniker's text stays hidden there
// too. The driver's own refusals keep their prefix.
TEST(SqlTypesTest, ASqliteFileThatDoesNotOpenIsNamed) {
  ScratchDir dir;
  const std::string cant = "false DbProvider.new: unable to open database file: ";
  const std::string notDb = dir.path() + "/notes.db";
  std::ofstream(notDb) << std::string(2048, 'x');
  const struct {
    std::string value;  // the data-source value as the script writes it
    std::string want;
  } cases[] = {
      {"\"/no/such/dir/x.db\"", cant + "/no/such/dir/x.db"},
      {"\"" + dir.path() + "\"", cant + dir.path()},
      {"\"file:" + dir.path() + "/none.db?mode=ro\"", cant + "file:" + dir.path() + "/none.db?mode=ro"},
      {"\"/no/such/dir/x.db\" Moniker.new^", cant + "Moniker(<opaque>)"},
      {"\"" + notDb + "\"", "false DbProvider.new: file is not a database: " + notDb},
      {"\"file:" + notDb + "?mode=ro\"", "false DbProvider.new: file is not a database: file:" + notDb + "?mode=ro"},
      {"\"" + notDb + "\" Moniker.new^", "false DbProvider.new: file is not a database: Moniker(<opaque>)"},
      {"\"file:x.db?mode=rx\"", "false DbProvider.new: no such access mode: rx: file:x.db?mode=rx"},
      {"\"file:x?mode=memory&cache=shared\"",
       "false sqlite: a shared cache is not offered (a database stays with the handle that opened it)"},
  };
  Script s;
  for (const auto& c : cases)
    EXPECT_EQ(s("DbProvider.sqlite " + c.value + " DbProvider.new^ $ sp $"), c.want) << c.value;
}

// Persistent sessions of one process, as an embedding host keeps them; each
// send's output, then "ERROR: <text>" when the run failed.
class Sessions {
 public:
  Session& add() {
    SessionOptions opts{SessionKindLocal, true, 0};
    Result<Ref<Session>> s = NewSession(&opts);
    EXPECT_TRUE(s.ok());
    s.value()->SetStderr(Value::object(NewStringBuilder()));
    all_.push_back(std::move(s).value());
    return *all_.back();
  }
  static std::string send(Session& s, const std::string& text, uint32_t mask = 0) {
    auto [out, err] = s.send(text, 0, mask);
    return out + (err ? "ERROR: " + err->message() : "");
  }
  ~Sessions() {
    for (auto& s : all_) (void)s->Close();
  }

 private:
  std::vector<Ref<Session>> all_;
};

// Each persistent session is a tree of tasks of its own, and the databases
// all trees hold in memory share one bound below the engine's limit (a
// quarter of it), of which each tree may take half of what the others
// leave. Nine sessions each fill memory databases (two handles each: one
// full database is refused by its own bound, F, the second by the tree's
// part, S) in small steps, so that each takes all it may; then a tenth
// session opens ":memory:" and makes, fills and reads a small table, and
// a statement that needs more of the engine's memory than of the memory
// databases' (a megabyte's blob) goes on too. They once failed with the
// engine's limit, which eight such sessions reached together. The limits
// are lowered for the test: the engine's is 128 MiB, all memory databases'
// 32 MiB, a database's 8 MiB.
TEST(SqlTypesTest, SessionsFillingMemoryDatabasesLeaveRoomForAnother) {
  const int64_t limit = int64_t(128) << 20;
  test::LoweredSqliteLimit lowered(limit, test::LoweredSqliteLimit::Allocation::Lowered);
  const std::string fill =
      ": how dup \"hold in memory may take\" str::contains if drop \"S\" else "
      "dup \"database or disk is full\" str::contains if drop \"F\" then then ;\n"
      ": fillOne DbProvider.sqlite \":memory:\" DbProvider.new^ if >xs "
      "try \"create table t(b)\" x:.exec^ begin \"insert into t values(zeroblob(20000))\" x:.exec^ again "
      "catch how $ /try else how $ then ;\n"
      "fillOne fillOne";
  Sessions sessions;
  std::string refusals;
  for (int i = 0; i < 9; ++i) {
    const std::string out = Sessions::send(sessions.add(), fill);
    ASSERT_EQ(out.size(), 2u) << i << ": " << out;
    refusals += out + " ";
  }
  // The first session's first database is refused by its own bound, the
  // later ones by the part of their tree; every session was refused.
  EXPECT_EQ(refusals[0], 'F') << refusals;
  EXPECT_EQ(refusals.find_first_not_of("SF "), std::string::npos) << refusals;
  EXPECT_NE(refusals.find('S'), std::string::npos) << refusals;
  EXPECT_LT(sqlite3_memory_used(), limit / 2) << refusals;
  ScratchDir dir;
  Session& late = sessions.add();
  EXPECT_EQ(Sessions::send(late, "DbProvider.sqlite \":memory:\" DbProvider.new^ drop const: db\n"
                                 "\"create table small(a, b)\" db.exec^\n"
                                 "\"with recursive c(x) as (select 1 union all select x + 1 from c where x < 10) "
                                 "insert into small select x, 'row' from c\" db.exec^\n"
                                 ": sums \"select count(*) as n, sum(a) as s from small\" db.query^ "
                                 "foreach i .n $ sp i .s $ /foreach ; sums"),
            "10 55")
      << refusals;
  EXPECT_EQ(Sessions::send(late, "DbProvider.sqlite \"" + dir.path() +
                                     "/f.db\" DbProvider.new^ drop const: fdb\n"
                                     "\"create table f(a)\" fdb.exec^ \"insert into f values(randomblob(1000000))\" "
                                     "fdb.exec^ : size \"select length(a) as n from f\" fdb.query^ foreach i .n $ /foreach ; size"),
            "1000000");
}

// However many sessions fill memory databases, each tree of tasks keeps a
// floor of the bound that the halving never reaches: thirty sessions each
// make a small table and then fill a memory database until refused (F by
// the database's own bound, S by the tree's part), every one of them keeps
// its small table, and a new session still makes, fills and reads one.
// Without the floor the twentieth session or so could not make a table at
// all. The limits are lowered for the test: the engine's is 128 MiB, all
// memory databases' 32 MiB, a database's 8 MiB, the floors' part 4 MiB.
TEST(SqlTypesTest, ThirtySessionsFillingMemoryDatabasesLeaveANewSessionItsSmallTable) {
  const int64_t limit = int64_t(128) << 20;
  test::LoweredSqliteLimit lowered(limit, test::LoweredSqliteLimit::Allocation::Lowered);
  const std::string fill =
      ": how dup \"hold in memory may take\" str::contains if drop \"S\" else "
      "dup \"database or disk is full\" str::contains if drop \"F\" else \"?\" $ then then ;\n"
      "DbProvider.sqlite \":memory:\" DbProvider.new^ drop const: db\n"
      "\"create table small(a)\" db.exec^ \"insert into small values(7)\" db.exec^\n"
      ": fill try \"create table t(b)\" db.exec^ begin \"insert into t values(zeroblob(20000))\" db.exec^ again "
      "catch how $ /try ;\n"
      ": small \"select sum(a) as s from small\" db.query^ foreach i .s $ /foreach ;\n"
      "fill small";
  Sessions sessions;
  std::string refusals;
  for (int i = 0; i < 30; ++i) {
    const std::string out = Sessions::send(sessions.add(), fill);
    EXPECT_TRUE(out == "S7" || out == "F7") << i << ": " << out << " after " << refusals;
    refusals += out.substr(0, 1);
  }
  EXPECT_EQ(refusals.substr(0, 2), "FF") << refusals;  // the first two fill their databases
  EXPECT_EQ(refusals.substr(20), std::string(10, 'S')) << refusals;
  EXPECT_LT(sqlite3_memory_used(), limit / 2) << refusals;
  Session& late = sessions.add();
  EXPECT_EQ(Sessions::send(late, "DbProvider.sqlite \":memory:\" DbProvider.new^ drop const: db\n"
                                 "\"create table small(a, b)\" db.exec^\n"
                                 "\"with recursive c(x) as (select 1 union all select x + 1 from c where x < 10) "
                                 "insert into small select x, 'row' from c\" db.exec^\n"
                                 ": sums \"select count(*) as n, sum(a) as s from small\" db.query^ "
                                 "foreach i .n $ sp i .s $ /foreach ; sums"),
            "10 55")
      << refusals;
}

// A database held in memory at its bound fails alike whichever kind it is
// (the handle's own, one attached to a file's handle, the temp database in
// memory or in its private file): "sqlite: database or disk is full (a
// database held in memory may take N bytes)", which the script catches and
// goes on; the attached and the temp ones once ended the run with the
// engine's bare words. The limit is lowered for the test: a database may
// take 4 MiB.
TEST(SqlTypesTest, EveryKindOfMemoryDatabaseAtItsBoundFailsAlikeAndIsCaught) {
  test::LoweredSqliteLimit lowered(int64_t(64) << 20, test::LoweredSqliteLimit::Allocation::Lowered);
  const std::string full = format("sqlite: database or disk is full (a database held in memory may take %d bytes)",
                                  int64_t(4) << 20);
  ScratchDir dir;
  const struct {
    const char* kind;
    std::string dsn;
    const char* setup;
    const char* table;
  } cases[] = {
      {"a memory handle", ":memory:", "create table t(b)", "t"},
      {"attached to a file's handle", dir.path() + "/a.db", "attach ':memory:' as m; create table m.t(b)", "m.t"},
      {"a temp table in memory", dir.path() + "/b.db", "pragma temp_store = memory; create temp table t(b)", "t"},
      {"a temp table in its file", dir.path() + "/c.db", "create temp table t(b)", "t"},
  };
  for (const auto& c : cases) {
    Sessions sessions;  // closed after each kind: its databases go with it
    const std::string t = c.table;
    const std::string out = Sessions::send(
        sessions.add(),
        "DbProvider.sqlite \"" + c.dsn + "\" DbProvider.new^ drop const: db\n\"" + c.setup + "\" db.exec^\n"
        ": fill try begin \"insert into " + t + " values(zeroblob(1000000))\" db.exec^ again catch $ /try ;\n"
        "fill \" | \" $ \"delete from " + t + "\" db.exec^ \"insert into " + t + " values(1)\" db.exec^ "
        ": rows \"select count(*) as n from " + t + "\" db.query^ foreach i .n $ /foreach ; rows");
    EXPECT_EQ(out, full + " | 1") << c.kind;
  }
}

// A database held in memory stays with the handle that made it, as
// ":memory:" does, however a shared cache is asked for. Each spelling in a
// data source is refused at the open, or (where the engine reads the
// parameter as another, or the last cache parameter is private) opens a
// database of its own, which a second session's handle of the same name
// does not see. An ATTACH of such a name is refused in its text; one
// computed or bound is refused where the database's pages are read, when
// another connection made it (another session's: a sender with a mask of
// its own, or the same session's second handle).
TEST(SqlTypesTest, AMemoryDatabaseStaysWithItsHandle) {
  const std::string shared =
      "sqlite: a shared cache is not offered (a database stays with the handle that opened it)";
  const struct {
    std::string dsn;
    std::string first;  // the first session's output: made, or the refusal
  } cases[] = {
      {"file:sc1?mode=memory&cache=shared", "false " + shared},
      {"file:sc2?cache=shared&mode=memory", "false " + shared},
      {"file::memory:?cache=shared", "false " + shared},
      {"file:?cache=shared", "false " + shared},
      {"file:sc3?mode=memory&cach%65=shared", "false " + shared},
      {"file:sc4?mode=memory&cache=%73hared", "false " + shared},
      {"file:sc5?mode=memory&cache=private&cache=shared", "false " + shared},
      {"file:sc6?mode=memory&cache=shared&cache=private", "made"},
      {"file:sc7?mode=memory&Cache=shared", "made"},
      {"file:sc8?mode=memory&cache=shared#x", "false " + shared},
      {"file:sc9?mode=memory&cache=Shared",
       "false DbProvider.new: no such cache mode: Shared: file:sc9?mode=memory&cache=Shared"},
      {"file:sc10?mode=memory", "made"},
  };
  Sessions sessions;
  Session& first = sessions.add();
  Session& second = sessions.add();
  // Each send defines its names anew: "@" becomes a number of its own.
  int n = 0;
  auto numbered = [&n](std::string text) {
    const std::string k = std::to_string(++n);
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + k.size()))
      text.replace(at, 1, k);
    return text;
  };
  for (const auto& c : cases) {
    const std::string open = "DbProvider.sqlite \"" + c.dsn + "\" DbProvider.new^ const: ok@ const: db@\n";
    EXPECT_EQ(Sessions::send(first, numbered(open + ": make@ ok@ if \"create table t(a)\" db@.exec^ "
                                                    "\"insert into t values(42)\" db@.exec^ \"made\" $ "
                                                    "else \"false \" $ db@ $ then ; make@")),
              c.first)
        << c.dsn;
    const std::string seen =
        Sessions::send(second,
                       numbered(open + ": look@ ok@ if \"select a from t\" db@.query^ foreach i .a $ /foreach "
                                       "else \"false \" $ db@ $ then ; look@"),
                       0x10);
    EXPECT_EQ(seen, c.first == "made" ? "ERROR: no such table: t" : c.first) << c.dsn;
  }

  // ATTACH: the first session makes the database through a bound name.
  const std::string name = "file:scA?mode=memory&cache=shared";
  const std::string handle = "DbProvider.sqlite \":memory:\" DbProvider.new^ drop const: db@\n";
  const std::string look = " : look@ \"select a from s.t\" db@.query^ foreach i .a $ /foreach ; look@";
  ASSERT_EQ(Sessions::send(first, numbered(handle + "\"attach ? as s\" ( \"" + name + "\" ) db@.execWithArgs^ "
                                                    "\"create table s.t(a)\" db@.exec^ "
                                                    "\"insert into s.t values(42)\" db@.exec^" + look)),
            "42");
  const std::string attaches[] = {
      "\"attach '" + name + "' as s\" db@.exec^",
      "\"attach ? as s\" ( \"" + name + "\" ) db@.execWithArgs^",
      "\"attach 'file:scA?mode=memory&' || 'cache=shared' as s\" db@.exec^",
  };
  for (const std::string& a : attaches) {
    for (Session* s : {&second, &first}) {  // the first session's second handle too
      EXPECT_EQ(Sessions::send(*s, numbered(handle + a + look), 0x10), "ERROR: " + shared) << a;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqlEveryDriver,
                         ::testing::Values(Target{"sqlite", "sqlite", nullptr, false, "blob",
                                                  "sqlite: a query takes one statement, and the text holds more than "
                                                  "one (exec runs them all)"},
                                           Target{"postgres", "postgres", "WEXEL_TEST_PG_DSN", true, "bytea"},
                                           Target{"mysql", "mysql", "WEXEL_TEST_MYSQL_DSN", false, "blob"}),
                         [](const ::testing::TestParamInfo<Target>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace wexel
