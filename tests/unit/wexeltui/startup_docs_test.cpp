// The terminal program's start as `wexel script.wxl` makes it: the core
// library's documentation files wait until something reads a doc, and the
// first read finds them all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "internal/core/compiler/doc_file.h"
#include "internal/core/engine/dictionary_context.h"
#include "wexelembed/embed.h"
#include "wexelhost/host_mode.h"
#include "wexelhost/launch.h"
#include "wexeltui/host.h"

namespace wexel {
namespace {

TEST(StartupDocs, AnEmptyScriptLeavesTheLibraryDocsUnread) {
  // The library's docs wait once per process: a test before this one in the
  // same process may have read them (ctest runs each test on its own).
  if (GlobalDC() && !deferredDocsWaiting()) GTEST_SKIP() << "the docs were read before this test";

  Result<ApiSession> made = NewPersistentSession();
  ASSERT_TRUE(made.ok()) << made.error().message();
  ApiSession session = made.value();
  ASSERT_TRUE(deferredDocsWaiting()) << "the core library's compile attached its docs";
  Status st = tui::Init(session);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_TRUE(deferredDocsWaiting()) << "the terminal package's start attached them";

  char path[] = "/tmp/wexel-empty-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Result<host::LaunchPlan> plan = host::ClassifyLaunch(false, false, false, "", {path});
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  st = host::RunLaunch(session, plan.value(), tui::RunHost);
  std::remove(path);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_TRUE(deferredDocsWaiting()) << "the empty script attached them";

  // The first reader attaches them: a word's doc and a type member's, as
  // the start-up used to give them.
  struct Case {
    const char* line;
    const char* shows;
  } cases[] = {
      {"help dup", "dup ( a -- a a )\n  Copies the top item.\n"},
      {"help List.append", "List#append ( value -- )\n  Adds the value at the end.\n"},
      {"help Tui#onSend", "The shell's prompt handler"},
  };
  for (const Case& c : cases) {
    std::string out;
    std::optional<Error> err = host::hostSend(session, c.line, &out);
    ASSERT_FALSE(err) << c.line << ": " << err->message();
    EXPECT_NE(out.find(c.shows), std::string::npos) << c.line << " shows:\n" << out;
    EXPECT_FALSE(deferredDocsWaiting()) << c.line;
  }
  (void)session.Close();
}

}  // namespace
}  // namespace wexel
