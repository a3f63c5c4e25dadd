// The data sources of the private database servers that
// scripts/test-services.sh starts. Without them a server test skips, naming
// the variable; under run-tests.sh (WEXEL_TEST_SERVICES_REQUIRED set) it
// fails instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Declares `std::string dsn` from the variable, or leaves the test.
#define WEXEL_SERVER_DSN(dsn, var)                                                          \
  std::string dsn;                                                                          \
  if (const char* wexel_dsn_ = std::getenv(var); wexel_dsn_ && *wexel_dsn_) {               \
    dsn = wexel_dsn_;                                                                       \
  } else if (std::getenv("WEXEL_TEST_SERVICES_REQUIRED")) {                                 \
    FAIL() << var << " is not set: the test servers did not start";                          \
  } else {                                                                                  \
    GTEST_SKIP() << "no test server: " << var << " is not set (bash scripts/test-services.sh start)"; \
  }
