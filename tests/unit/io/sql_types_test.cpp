// DbProvider and DbIter as scripts use them: the messages, the restriction
// check inside `new`, SQLite's one-connection databases and open
// iterators, and the same script against every driver, two tasks included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

// A break of the task (a user's Ctrl+C, a parent's stop) ends a SQLite
// statement whose every step is long at once, not a thousand steps later:
// the break wakes the connection the task is stepping. The statement would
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

// The same scripts against each driver: @1.. become the driver's
// placeholders, @blob its bytes type, @dsn the data source.
struct Target {
  const char* name;
  const char* key;
  const char* dsnVar;  // null: SQLite in a temporary directory
  bool dollar;
  const char* blob;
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

INSTANTIATE_TEST_SUITE_P(Drivers, SqlEveryDriver,
                         ::testing::Values(Target{"sqlite", "sqlite", nullptr, false, "blob"},
                                           Target{"postgres", "postgres", "WEXEL_TEST_PG_DSN", true, "bytea"},
                                           Target{"mysql", "mysql", "WEXEL_TEST_MYSQL_DSN", false, "blob"}),
                         [](const ::testing::TestParamInfo<Target>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace wexel
