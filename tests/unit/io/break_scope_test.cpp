// Host waits that a break ends (BreakScope): every enclosing scope's probe
// is asked (a break of an outer run ends an inner run's waits), a long SQLite statement is interrupted, an argon2id
// derivation is given up, and outside any scope the same work runs on. Each
// probe turns true once the work has begun (it has been asked a few times),
// so no case depends on how fast anything runs.
#include <gtest/gtest.h>

#include <string>

#include "internal/core/io/crypto/crypto.h"
#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/value/break_scope.h"

namespace wexel {
namespace {

TEST(BreakScope, EveryEnclosingProbeIsAskedAndScopesRestore) {
  EXPECT_FALSE(BreakScope::requested());
  bool outerStops = false, innerStops = false;
  {
    BreakScope outer([&] { return outerStops; });
    EXPECT_FALSE(BreakScope::requested());
    {
      BreakScope inner([&] { return innerStops; });
      EXPECT_FALSE(BreakScope::requested());
      outerStops = true;  // the outer run is broken: the inner wait ends too
      EXPECT_TRUE(BreakScope::requested());
      outerStops = false;
      innerStops = true;
      EXPECT_TRUE(BreakScope::requested());
    }
    EXPECT_FALSE(BreakScope::requested());  // the inner probe left with its scope
    outerStops = true;
    EXPECT_TRUE(BreakScope::requested());
  }
  EXPECT_FALSE(BreakScope::requested());
}

// A probe that says stop from its `after`th question on.
StopProbe stopAfter(int after, int& asked) {
  return [after, &asked] { return ++asked >= after; };
}

TEST(BreakScope, InterruptsALongSqliteStatement) {
  auto conn = sqliteDriver()->open(":memory:", {});
  ASSERT_TRUE(conn) << conn.error().message();
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  int asked = 0;
  {
    BreakScope scope(stopAfter(3, asked));
    auto rows = conn.value()->query(endless, {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "interrupted");
    Status st = conn.value()->exec(endless, {});
    EXPECT_EQ(st ? "" : st.error().message(), "interrupted");
  }
  EXPECT_GE(asked, 3);
  // Outside a scope, and under a probe that never says stop, statements run.
  auto rows = conn.value()->query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000) "
                                  "SELECT count(*) FROM c",
                                  {});
  ASSERT_TRUE(rows) << rows.error().message();
  BreakScope never([] { return false; });
  EXPECT_TRUE(conn.value()->exec("CREATE TABLE t(x)", {}).ok());
}

TEST(BreakScope, GivesUpAnArgon2idDerivation) {
  crypto::Bytes pw{'p', 'w'}, salt{'s', 'o', 'm', 'e', 's', 'a', 'l', 't'};
  int asked = 0;
  {
    // Thousands of passes over 64 MiB: far longer than any wait here.
    BreakScope scope(stopAfter(1, asked));
    Result<crypto::Bytes> r = crypto::argon2id(pw, salt, 5000, 1 << 16, 1, 32);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "interrupted");
  }
  BreakScope never([] { return false; });
  EXPECT_EQ(crypto::argon2id(pw, salt, 1, 8, 1, 16).value().size(), size_t(16));
}

}  // namespace
}  // namespace wexel
