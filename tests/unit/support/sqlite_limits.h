// Shared by the SQL suites: SQLite's memory limit lowered for one scope, so
// a statement meets it without taking gigabytes. With the process's
// allocation limit lowered too, every bound the driver draws from it (a
// database held in memory, a task's share) is lowered alike. At the end
// both are the machine's again. The driver is made first, as the program
// makes it before any other use of the engine.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/value/args.h"

namespace wexel::test {

class LoweredSqliteLimit {
 public:
  enum class Allocation : bool { Kept, Lowered };
  explicit LoweredSqliteLimit(int64_t bytes, Allocation allocation = Allocation::Kept) {
    (void)sqliteDriver();  // first: it sets the engine up before the engine starts
    if (allocation == Allocation::Lowered) setScriptAllocationLimit(uint64_t(bytes));
    sqlite3_hard_heap_limit64(bytes);
    sqlite3_soft_heap_limit64(bytes);
  }
  ~LoweredSqliteLimit() {
    setScriptAllocationLimit(0);
    sqlite3_hard_heap_limit64(int64_t(scriptAllocationLimit()));
    sqlite3_soft_heap_limit64(int64_t(scriptAllocationLimit()));
  }
  LoweredSqliteLimit(const LoweredSqliteLimit&) = delete;
  LoweredSqliteLimit& operator=(const LoweredSqliteLimit&) = delete;
};

}  // namespace wexel::test
