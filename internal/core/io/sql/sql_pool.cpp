#include "internal/core/io/sql/sql_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "internal/core/io/shared_library.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {
// -1: no scope open on this thread; 0: refused; 1: allowed.
thread_local int tFileAccess = -1;
}  // namespace

SqlFileAccessScope::SqlFileAccessScope(bool allowed) noexcept : outer_(tFileAccess) { tFileAccess = allowed ? 1 : 0; }
SqlFileAccessScope::~SqlFileAccessScope() { tFileAccess = outer_; }
bool SqlFileAccessScope::allowed() noexcept { return tFileAccess != 0; }

namespace {

constexpr size_t kMaxIdle = 2;
// How often a waiter for the one connection of a single-connection pool
// looks again whether its holder has ended.
constexpr auto kOwnerRecheck = std::chrono::milliseconds(50);

// A wait for a connection that a break of the run ended.
Error interruptedWait() { return Error("interrupted"); }

struct Slot {
  std::unique_ptr<SqlConn> conn;
  Ref<Object> owner;  // while pinned; keeps the key from being reused
  bool pinned = false;
  bool busy = false;       // a thread is using conn
  int64_t openRows = 0;    // result sets still reading from conn
  // A result set that takes the whole connection reads from it: conn stays
  // busy until the set is closed, and serves nobody meanwhile, not even
  // the owner that ran the query (borrower).
  bool lent = false;
  Ref<Object> borrower;
};

}  // namespace

struct SqlPool::State {
  SqlDriver* driver = nullptr;
  std::string dsn;
  SqlClientRights rights;
  OwnerGoneFn gone = nullptr;
  bool single = false;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Slot>> idle;  // last in, first out
  std::vector<std::shared_ptr<Slot>> held;  // pinned to an owner
  int64_t total = 0;                        // open connections, busy ones included

  void unpin(const std::shared_ptr<Slot>& s) {
    if (!s->pinned) return;
    s->pinned = false;
    s->owner = Ref<Object>();
    held.erase(std::remove(held.begin(), held.end(), s), held.end());
  }

  // Back to the idle stack, or closed when two are idle already (a
  // one-connection pool keeps its one). The connection to close is handed
  // out so it closes after the lock.
  std::unique_ptr<SqlConn> toIdle(const std::shared_ptr<Slot>& s) {
    unpin(s);
    if (single || idle.size() < kMaxIdle) {
      idle.push_back(s);
      return nullptr;
    }
    --total;
    return std::move(s->conn);
  }

  // Takes back the connections whose owners have ended: their open
  // transactions are rolled back. True when one was taken back (the lock
  // was let go meanwhile).
  bool reclaim(std::unique_lock<std::mutex>& lk) {
    for (const std::shared_ptr<Slot>& s : held) {
      if (s->busy || s->openRows > 0 || !s->owner || !gone || !gone(s->owner.get())) continue;
      std::shared_ptr<Slot> keep = s;
      keep->busy = true;
      lk.unlock();
      keep->conn->rollback();
      bool dead = keep->conn->broken();
      lk.lock();
      keep->busy = false;
      std::unique_ptr<SqlConn> drop;
      if (dead) {
        unpin(keep);
        --total;
        drop = std::move(keep->conn);
      } else {
        drop = toIdle(keep);
      }
      cv.notify_all();
      if (drop) {
        lk.unlock();
        drop.reset();
        lk.lock();
      }
      return true;
    }
    return false;
  }

  // Waits for a connection while another task holds the one it may have
  // (its own, busy; the one connection of a single-connection pool); a
  // break of the run ends the wait ("interrupted").
  Result<std::shared_ptr<Slot>> acquire(Object* owner) {
    std::unique_lock lk(mu);
    for (;;) {
      std::shared_ptr<Slot> mine;
      for (const std::shared_ptr<Slot>& s : held)
        if (s->owner.get() == owner) mine = s;
      if (mine && mine->lent) mine = nullptr;  // its rows read from it: another connection
      if (mine) {
        if (!mine->busy) {
          mine->busy = true;
          return mine;
        }
        if (waitOnCondition(lk, cv, [&] { return !mine->busy || !mine->pinned || mine->lent; }) == WaitEnd::Broken)
          return interruptedWait();
        continue;
      }
      if (reclaim(lk)) continue;
      while (!idle.empty()) {
        std::shared_ptr<Slot> s = idle.back();
        idle.pop_back();
        s->busy = true;
        lk.unlock();
        if (s->conn->alive()) return s;
        s->conn.reset();  // found dead before anything was sent: replaced
        lk.lock();
        --total;
      }
      if (!single || total == 0) {
        ++total;
        lk.unlock();
        auto r = driver->open(dsn, rights);
        if (!r) {
          lk.lock();
          --total;
          cv.notify_all();
          return r.error();
        }
        auto s = std::make_shared<Slot>();
        s->conn = std::move(r).value();
        s->busy = true;
        return s;
      }
      // Woken when a connection comes back; its holder's end (reclaim) is
      // looked at again every kOwnerRecheck.
      if (waitOnCondition(lk, cv, [&] { return !idle.empty() || total == 0; },
                          std::chrono::steady_clock::now() + kOwnerRecheck) == WaitEnd::Broken)
        return interruptedWait();
    }
  }

  // After a statement: the connection stays with its owner while it is
  // inside a transaction or a result set reads from it.
  void release(const std::shared_ptr<Slot>& s, Object* owner) {
    bool dead = s->conn->broken();
    bool inTx = !dead && s->conn->inTransaction();
    std::unique_ptr<SqlConn> drop;
    {
      std::lock_guard lk(mu);
      s->busy = false;
      if (dead) {
        unpin(s);
        if (s->openRows == 0) {
          --total;
          drop = std::move(s->conn);
        } else {
          s->pinned = true;  // the result sets close it
          s->owner = owner ? Ref<Object>(owner) : Ref<Object>();
          held.push_back(s);
        }
      } else if (inTx || s->openRows > 0) {
        if (!s->pinned) {
          s->pinned = true;
          s->owner = Ref<Object>(owner);
          held.push_back(s);
        }
      } else {
        drop = toIdle(s);
      }
      cv.notify_all();
    }
  }

  void rowsClosed(const std::shared_ptr<Slot>& s) {
    std::unique_ptr<SqlConn> drop;
    std::unique_lock lk(mu);
    --s->openRows;
    Ref<Object> borrower;
    if (s->lent) {
      // Busy since the query ran: decided here, as a statement's release.
      s->lent = false;
      borrower = std::move(s->borrower);
    } else {
      if (s->openRows > 0 || s->busy) return;  // a running statement's release decides
      if (!s->conn) return;
      s->busy = true;
    }
    lk.unlock();
    bool dead = s->conn->broken();
    bool inTx = !dead && s->conn->inTransaction();
    lk.lock();
    s->busy = false;
    if (dead) {
      unpin(s);
      --total;
      drop = std::move(s->conn);
    } else if (!inTx) {
      drop = toIdle(s);
    } else if (!s->pinned) {
      // The rows' borrower opened a transaction with them: it keeps the connection.
      s->pinned = true;
      s->owner = std::move(borrower);
      held.push_back(s);
    }
    cv.notify_all();
    lk.unlock();
  }
};

namespace {

// A result set that reads from its connection: closing it gives the
// connection back.
class PoolRows final : public SqlRows {
 public:
  PoolRows(std::unique_ptr<SqlRows> inner, std::shared_ptr<SqlPool::State> st, std::shared_ptr<Slot> slot)
      : inner_(std::move(inner)), st_(std::move(st)), slot_(std::move(slot)) {}
  ~PoolRows() override { close(); }
  const std::vector<std::string>& columnNames() const override { return inner_->columnNames(); }
  std::vector<std::string> columnTypes() const override { return inner_->columnTypes(); }
  // At the end, and after a failure, the connection goes back.
  Result<SqlStep> next() override {
    if (!slot_) return SqlStep::End;
    Result<SqlStep> r = inner_->next();
    if (!r || r.value() == SqlStep::End) close();
    return r;
  }
  Status scan(std::vector<SqlCell>& out) override { return inner_->scan(out); }
  void close() noexcept override {
    if (!slot_) return;
    inner_->close();
    st_->rowsClosed(slot_);
    slot_.reset();
  }

 private:
  std::unique_ptr<SqlRows> inner_;
  std::shared_ptr<SqlPool::State> st_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace

Result<std::shared_ptr<SqlPool>> SqlPool::open(SqlDriver* driver, const std::string& dsn, OwnerGoneFn gone,
                                               const SqlClientRights& rights) {
  auto st = std::make_shared<State>();
  st->driver = driver;
  st->dsn = dsn;
  st->rights = rights;
  st->gone = gone;
  st->single = driver->singleConnection(dsn);
  auto c = driver->open(dsn, rights);
  if (!c) return c.error();
  std::unique_ptr<SqlConn> conn = std::move(c).value();
  if (Status p = conn->ping(); !p) return p.error();
  auto s = std::make_shared<Slot>();
  s->conn = std::move(conn);
  st->idle.push_back(s);
  st->total = 1;
  return std::shared_ptr<SqlPool>(new SqlPool(std::move(st)));
}

SqlPool::~SqlPool() = default;

namespace {

// The drivers hand the text to their C libraries, which end it at a NUL
// byte and would run only the statement before it. Values go as bound
// arguments, with their lengths, and may hold any byte.
Status checkSqlText(const std::string& sql) {
  if (sql.find('\0') != std::string::npos) return Error("SQL text contains a NUL byte");
  return {};
}

}  // namespace

Status SqlPool::exec(Object* owner, const std::string& sql, const SqlArgs& args) {
  if (Status ok = checkSqlText(sql); !ok) return ok;
  auto a = s_->acquire(owner);
  if (!a) return a.error();
  std::shared_ptr<Slot> slot = std::move(a).value();
  Status st = slot->conn->exec(sql, args);
  s_->release(slot, owner);
  return st;
}

Result<std::unique_ptr<SqlRows>> SqlPool::query(Object* owner, const std::string& sql, const SqlArgs& args) {
  if (Status ok = checkSqlText(sql); !ok) return ok.error();
  auto a = s_->acquire(owner);
  if (!a) return a.error();
  std::shared_ptr<Slot> slot = std::move(a).value();
  auto r = slot->conn->query(sql, args);
  if (!r) {
    s_->release(slot, owner);
    return r.error();
  }
  std::unique_ptr<SqlRows> rows = std::move(r).value();
  if (rows->holdsConnection()) {
    const bool lend = rows->takesConnection();
    {
      std::lock_guard lk(s_->mu);
      ++slot->openRows;
      if (lend) {
        slot->lent = true;
        slot->borrower = owner ? Ref<Object>(owner) : Ref<Object>();
      }
    }
    rows = std::make_unique<PoolRows>(std::move(rows), s_, slot);
    if (lend) return rows;  // still busy: closing the rows gives the connection back
  }
  s_->release(slot, owner);
  return rows;
}

int64_t SqlPool::openCount() const {
  std::lock_guard lk(s_->mu);
  return s_->total;
}

int64_t SqlPool::idleCount() const {
  std::lock_guard lk(s_->mu);
  return int64_t(s_->idle.size());
}

SqlDriver* sqlDriverFor(const std::string& key) {
  if (key == kSqlSqliteKey) return sqliteDriver();
  if (key == kSqlPostgresKey) return postgresDriver();
  if (key == kSqlMysqlKey) return mysqlDriver();
  return nullptr;
}

void forgetEarlierTlsErrors(SharedLibrary& lib) noexcept {
  // Looked up through the library, so it reaches the OpenSSL the library
  // itself calls.
  if (auto clear = lib.functionIfAny<void (*)()>("ERR_clear_error")) clear();
}

Error sqlArgCountError(int64_t want, int64_t got) {
  return Error("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(got));
}

Error sqlMemoryLimitError() {
  return Error::refusal(format("sqlite: out of memory (the engine's limit is %d bytes)", int64_t(scriptAllocationLimit())));
}

}  // namespace wexel
