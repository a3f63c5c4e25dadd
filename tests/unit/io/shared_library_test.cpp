#include "internal/core/io/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/core/io/optional_libraries.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

TEST(SharedLibrary, MissingLibraryFailsEveryUseWithOneMessage) {
  SharedLibrary lib{"libwexel-absent.so.0", "the absent test library"};
  EXPECT_FALSE(lib.load());
  const std::string why = lib.failure();
  EXPECT_EQ(why.rfind("the absent test library (libwexel-absent.so.0) is not available: ", 0), 0u) << why;
  EXPECT_NE(why.find("libwexel-absent.so.0"), why.rfind("libwexel-absent.so.0")) << "dlerror names the file";
  EXPECT_EQ(faultOf([&] { lib.function<double (*)(double)>("cos"); }), why);
  EXPECT_FALSE(lib.load()) << "the failure is kept";
}

TEST(SharedLibrary, LoadedLibraryGivesItsFunctionsAndNamesAMissingOne) {
  SharedLibrary lib{"libm.so.6", "the maths library"};
  ASSERT_TRUE(lib.load());
  EXPECT_EQ(lib.failure(), "");
  auto cosine = lib.function<double (*)(double)>("cos");
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(faultOf([&] { lib.function<void (*)()>("wexelNoSuchFunction"); }),
            "the maths library (libm.so.6) has no function wexelNoSuchFunction");
}

// Every optional library the set-up script installs loads under the soname
// the program asks for.
TEST(SharedLibrary, OptionalLibrariesLoad) {
  for (SharedLibrary* lib : {&gLibcrypto, &gLibcurl, &gLibpq, &gLibmariadb, &gLibsdl2, &gLibsndfile})
    EXPECT_TRUE(lib->load()) << lib->failure();
}

}  // namespace
}  // namespace wexel
