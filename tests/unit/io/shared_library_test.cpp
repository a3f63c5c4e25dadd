#include "internal/core/io/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/core/io/optional_libraries.h"
#include "tests/unit/support/fault_of.h"

// A library's make and release functions, declared for their types only:
// the absent library below never gives them.
extern "C" void* wexelAbsentMake();
extern "C" void wexelAbsentRelease(void*);

namespace wexel {
namespace {

using test::faultOf;

constinit SharedLibrary gAbsent{"libwexel-absent.so.0", "the absent test library"};

TEST(SharedLibrary, MissingLibraryFailsEveryUseWithOneMessage) {
  SharedLibrary lib{"libwexel-absent.so.0", "the absent test library"};
  EXPECT_FALSE(lib.load());
  const std::string why = lib.failure();
  EXPECT_EQ(why.rfind("the absent test library (libwexel-absent.so.0) is not available: ", 0), 0u) << why;
  EXPECT_NE(why.find("libwexel-absent.so.0"), why.rfind("libwexel-absent.so.0")) << "dlerror names the file";
  EXPECT_EQ(faultOf([&] { lib.function<double (*)(double)>("cos"); }), why);
  EXPECT_FALSE(lib.load()) << "the failure is kept";
}

// A guard that releases what the library made, as callers hold them.
struct AbsentGuard {
  void* made = nullptr;
  ~AbsentGuard() {
    if (auto release = WEXEL_LIBRARY_RELEASE(gAbsent, wexelAbsentRelease)) release(made);
  }
};

// The failure of the first call unwinds the guard: its release, in a
// destructor, must not raise again, or the process ends there.
TEST(SharedLibrary, ReleaseWithoutTheLibraryDoesNothing) {
  std::string why = faultOf([] {
    AbsentGuard guard;
    guard.made = WEXEL_LIBRARY_FUNCTION(gAbsent, wexelAbsentMake)();
  });
  EXPECT_EQ(why, gAbsent.failure());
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

// A library's own calls of a function it imports reach the one put in its
// place (here libcurl's getenv, seen through curl_getenv), the program's
// calls do not, and putting back the function given restores it. A
// function the library does not import, or a missing library, gives null.
char* routedGetenv(const char* name) {
  static char routed[] = "routed";
  return std::string_view(name) == "WEXEL_ROUTE_TEST" ? routed : nullptr;
}

TEST(SharedLibrary, RedirectedImportReachesTheLibrarysOwnCallsOnly) {
  ASSERT_TRUE(gLibcurl.load()) << gLibcurl.failure();
  auto curlGetenv = gLibcurl.function<char* (*)(const char*)>("curl_getenv");
  auto curlFree = gLibcurl.function<void (*)(void*)>("curl_free");
  auto seen = [&] {
    char* v = curlGetenv("WEXEL_ROUTE_TEST");
    std::string s = v ? v : "(none)";
    curlFree(v);
    return s;
  };
  ::unsetenv("WEXEL_ROUTE_TEST");
  EXPECT_EQ(seen(), "(none)");
  void* before = gLibcurl.redirectImport("getenv", reinterpret_cast<void*>(&routedGetenv));
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(seen(), "routed");
  EXPECT_EQ(std::getenv("WEXEL_ROUTE_TEST"), nullptr);
  EXPECT_EQ(gLibcurl.redirectImport("getenv", before), reinterpret_cast<void*>(&routedGetenv));
  EXPECT_EQ(seen(), "(none)");
  EXPECT_EQ(gLibcurl.redirectImport("wexelNoSuchImport", before), nullptr);
  EXPECT_EQ(gAbsent.redirectImport("getenv", before), nullptr);
}

// Every optional library the set-up script installs loads under the soname
// the program asks for.
TEST(SharedLibrary, OptionalLibrariesLoad) {
  for (SharedLibrary* lib : {&gLibcrypto, &gLibcurl, &gLibpq, &gLibmariadb, &gLibsdl2, &gLibsndfile})
    EXPECT_TRUE(lib->load()) << lib->failure();
}

}  // namespace
}  // namespace wexel
