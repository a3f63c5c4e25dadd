// Our connection pool: connections opened on demand, up to two idle ones
// kept (last in, first out), a dead idle connection replaced before anything
// is sent on it, and no statement ever sent twice.
//
// A connection a statement leaves inside a transaction, or one on which a
// result set still reads (SQLite), stays with the owner (the task) that ran
// that statement: the owner's later statements run there and nobody else is
// handed it. When the owner is gone first (ownerGone says so), the
// transaction is rolled back and the connection goes back to the pool. One
// whose result set takes it whole while the rows are read (MariaDB) serves
// nobody until the set is closed: meanwhile its owner's statements too get
// another connection. A driver whose connections each see their own
// database (in-memory SQLite) gets one connection for the whole pool; other
// owners wait for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/value/object.h"

namespace wexel {

class SqlPool {
 public:
  // Whether an owner has ended (its object otherwise alive only through
  // the pool). Called under no lock of the pool's own.
  using OwnerGoneFn = bool (*)(Object* owner);

  // Opens the first connection and pings it; it is kept idle. Every
  // connection is opened with rights.
  static Result<std::shared_ptr<SqlPool>> open(SqlDriver* driver, const std::string& dsn, OwnerGoneFn gone,
                                               const SqlClientRights& rights = {});
  ~SqlPool();  // closes every connection (the servers roll back)

  // owner may be null (no task). The error is the driver's text alone.
  Status exec(Object* owner, const std::string& sql, const SqlArgs& args);
  Result<std::unique_ptr<SqlRows>> query(Object* owner, const std::string& sql, const SqlArgs& args);

  // For tests: connections open, and idle among them.
  int64_t openCount() const;
  int64_t idleCount() const;

  struct State;

 private:
  explicit SqlPool(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace wexel
