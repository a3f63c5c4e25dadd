// The connection pool over a scripted driver: idle connections kept last in
// first out and at most two, a dead idle one replaced before anything is
// sent, connections held by their owner inside a transaction and taken back
// (rolled back) once the owner has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "internal/core/io/sql/sql_pool.h"
#include "internal/core/value/object_dynamic.h"

namespace wexel {
namespace {

// What the fakes record for one test. The mutex is needed because the last test calls the pool
// from a second thread.
struct World {
  std::mutex mu;
  int opened = 0;
  std::vector<std::pair<int, std::string>> sent;  // (connection, statement)
  int rollbacks = 0;
  std::set<Object*> gone;
};
// The driver, its connections and ownerGone reach the running test's World through this pointer,
// so SetUp sets it before a pool is opened.
World* gWorld = nullptr;

class FakeRows final : public SqlRows {
 public:
  const std::vector<std::string>& columnNames() const override { return names_; }
  std::vector<std::string> columnTypes() const override { return {}; }
  Result<SqlStep> next() override { return SqlStep::End; }
  Status scan(std::vector<SqlCell>&) override { return Status(); }
  void close() noexcept override {}

 private:
  std::vector<std::string> names_;
};

// A connection that runs no SQL: it records each statement under its id and follows only the
// transaction state.
class FakeConn final : public SqlConn {
 public:
  explicit FakeConn(int id) : id(id) {}
  const int id;
  std::atomic<bool> dead{false};
  bool tx = false;

  bool alive() noexcept override { return !dead; }
  bool broken() const noexcept override { return false; }
  Status ping() override { return Status(); }
  // Only the exact lowercase texts "begin", "commit" and "rollback" change tx; "BEGIN" would be
  // recorded but open no transaction.
  Status exec(const std::string& sql, const SqlArgs&) override {
    {
      std::lock_guard lk(gWorld->mu);
      gWorld->sent.emplace_back(id, sql);
    }
    if (sql == "begin") tx = true;
    if (sql == "commit" || sql == "rollback") tx = false;
    return Status();
  }
  Result<std::unique_ptr<SqlRows>> query(const std::string& sql, const SqlArgs& a) override {
    // Going through exec puts queries in the same record, so lastConn() sees them too.
    if (Status s = exec(sql, a); !s) return s.error();
    return std::unique_ptr<SqlRows>(new FakeRows());
  }
  bool inTransaction() noexcept override { return tx; }
  // Counted apart from sent, so a rollback made by this call leaves lastConn() unchanged.
  void rollback() noexcept override {
    std::lock_guard lk(gWorld->mu);
    ++gWorld->rollbacks;
    tx = false;
  }
};

// Borrowed pointers in opening order, so connection id n is at index n - 1. The unique_ptr that
// open returns owns the connection, and an entry dangles once that is destroyed.
std::vector<FakeConn*> gConns;

class FakeDriver final : public SqlDriver {
 public:
  bool single = false;
  Result<std::unique_ptr<SqlConn>> open(const std::string&, const SqlClientRights&) override {
    std::lock_guard lk(gWorld->mu);
    auto* c = new FakeConn(++gWorld->opened);
    gConns.push_back(c);
    return std::unique_ptr<SqlConn>(c);
  }
  bool singleConnection(const std::string&) const noexcept override { return single; }
};

// Takes the World mutex, which is not recursive, so a test must not hold it while calling into the
// pool where this may run.
bool ownerGone(Object* o) {
  std::lock_guard lk(gWorld->mu);
  return gWorld->gone.count(o) > 0;
}

class SqlPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWorld = &world;
    gConns.clear();
  }
  std::shared_ptr<SqlPool> open() {
    auto r = SqlPool::open(&driver, "fake", ownerGone);
    EXPECT_TRUE(r.ok());
    return r.value();
  }
  // The connection the last statement went to.
  int lastConn() {
    // Needs at least one statement sent, since back() on an empty vector is undefined.
    std::lock_guard lk(world.mu);
    return world.sent.back().first;
  }
  // A failed ASSERT here returns from this helper only; the calling test runs on.
  void exec(SqlPool& p, Object* owner, const std::string& sql) { ASSERT_TRUE(p.exec(owner, sql, {}).ok()); }

  World world;
  FakeDriver driver;
  Ref<DynamicObject> a = NewDynamicObject(), b = NewDynamicObject(), c = NewDynamicObject();
};

TEST_F(SqlPoolTest, KeepsTwoIdleConnectionsLastInFirstOut) {
  auto p = open();
  EXPECT_EQ(p->openCount(), 1);  // the one opened and pinged by open
  // Each open transaction keeps its connection, so the three owners need the first connection plus
  // two new ones.
  for (Object* o : {a.get(), b.get(), c.get()}) exec(*p, o, "begin");
  EXPECT_EQ(p->openCount(), 3);
  EXPECT_EQ(p->idleCount(), 0);
  exec(*p, a.get(), "commit");
  exec(*p, b.get(), "commit");
  // Read before c's commit, which is itself recorded and would change the answer. This is b's
  // connection, the second to become idle.
  int lastIn = lastConn();
  exec(*p, c.get(), "commit");  // a third idle one is closed
  EXPECT_EQ(p->openCount(), 2);
  EXPECT_EQ(p->idleCount(), 2);
  exec(*p, nullptr, "select 1");
  EXPECT_EQ(lastConn(), lastIn);
}

TEST_F(SqlPoolTest, ReplacesADeadIdleConnectionAndSendsOnce) {
  auto p = open();
  exec(*p, a.get(), "select 1");
  // Connection 1 is idle by now; the insert must go to a new connection, id 2, and appear once in
  // the record.
  gConns[0]->dead = true;
  exec(*p, a.get(), "insert");
  std::lock_guard lk(world.mu);
  ASSERT_EQ(world.sent.size(), 2u);
  EXPECT_EQ(world.sent[1], std::make_pair(2, std::string("insert")));
  EXPECT_EQ(p->openCount(), 1);
}

TEST_F(SqlPoolTest, ATransactionStaysWithItsOwner) {
  auto p = open();
  exec(*p, a.get(), "begin");
  int mine = lastConn();
  exec(*p, b.get(), "select 1");
  EXPECT_NE(lastConn(), mine);
  exec(*p, a.get(), "insert");
  EXPECT_EQ(lastConn(), mine);
  exec(*p, a.get(), "commit");
  EXPECT_EQ(p->idleCount(), 2);
}

TEST_F(SqlPoolTest, AGoneOwnersTransactionIsRolledBack) {
  auto p = open();
  exec(*p, a.get(), "begin");
  int held = lastConn();
  {
    // The block frees the mutex before the next exec, which locks it again to record its
    // statement.
    std::lock_guard lk(world.mu);
    world.gone.insert(a.get());
  }
  exec(*p, b.get(), "x");
  exec(*p, b.get(), "y");
  // Two statements after the owner has gone still make one rollback.
  EXPECT_EQ(world.rollbacks, 1);
  EXPECT_EQ(world.opened, 1);  // the taken-back connection serves b
  EXPECT_EQ(lastConn(), held);
}

TEST_F(SqlPoolTest, OneConnectionPoolsMakeOthersWaitForACommit) {
  driver.single = true;
  auto p = open();
  exec(*p, a.get(), "begin");
  std::atomic<bool> done{false};
  std::thread other([&] {
    EXPECT_TRUE(p->exec(b.get(), "select 1", {}).ok());
    done = true;
  });
  // b cannot be handed the connection while a's transaction is open.
  exec(*p, a.get(), "insert");
  // Holds whether b's thread is waiting or has not started yet, so no sleep is needed.
  EXPECT_FALSE(done.load());
  // Must come before the join: b's statement can finish only once this commit frees the single
  // connection.
  exec(*p, a.get(), "commit");
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(world.opened, 1);
}

}  // namespace
}  // namespace wexel
