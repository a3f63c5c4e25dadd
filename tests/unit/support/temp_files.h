// Shared by the unit suites: scratch directories and whole-file reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace wexel::test {

// A new directory under the test temp directory, named from `prefix`.
inline std::string makeTempDir(const std::string& prefix = "wexel") {
  std::string tmpl = ::testing::TempDir() + prefix + "-XXXXXX";
  EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace wexel::test
