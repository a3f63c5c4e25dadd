// A break that lands while a line is compiled: whatever the compiler was
// doing for the line (running a compound name's root, an immediate word, an
// island of a definition, a file's compile, a module's install), the run
// ends as a break, never as a mistake in the line, and the session goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "internal/core/engine/modules.h"
#include "internal/core/engine/task.h"
#include "internal/core/session/session.h"
#include "internal/core/value/run_frame.h"
#include "tests/unit/support/temp_files.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

// A probe the script asks at every point where a break may land: the
// stopAt-th question breaks the target task, as a Ctrl+C landing there
// would. 0 never breaks.
struct BreakProbe final : Object {
  static constexpr const char* kHostName = "BreakProbe";
  BreakProbe() : Object(classIdOf<BreakProbe>(), kCapTyped) {}

  static inline int asked = 0;
  static inline int stopAt = 0;
  static inline Task* target = nullptr;

  static void arm(int n) {
    asked = 0;
    stopAt = n;
  }
  // ( -- )
  static void ask(RunFrame*, const TypeObjPair&) {
    if (++asked == stopAt) target->Break();
  }
};

TEST(BreakWhileCompiling, EveryPointOfTheLineEndsAsTheBreak) {
  Result<ApiSession> made = NewPersistentSession();
  ASSERT_TRUE(made.ok()) << made.error().message();
  ApiSession s = made.value();
  ASSERT_TRUE(s.RegisterTypes({NewTypeReg<BreakProbe>(
                                  "BreakProbe", [](Type* t) { t->registerNativeClassMethod("ask", BreakProbe::ask); })})
                  .ok());
  BreakProbe::target = s.session()->task();
  BreakProbe::arm(0);
  ApiSessionSender send = s.GetSender();
  auto [setupOut, setupErr] = send.Send(
      ": q BreakProbe.ask^ ;\n"
      ": db q ( 1 2 3 ) q ;\n"       // a compound name's root
      ": ct q ; immediate\n",        // runs while a definition compiles
      0);
  ASSERT_FALSE(setupErr) << setupErr->message();

  const std::string dir = test::makeTempDir("break-compile");
  const std::string file = dir + "/part.wxl";
  std::ofstream(file) << "q 1 q drop\n";
  // The line: a compound name walked at once, a definition with an island,
  // an immediate word and a compile-time branch, and a file's compile.
  // `tag` names what the line defines.
  auto line = [&](const std::string& tag) {
    const std::string w = "w" + tag;
    return "db.len $ : " + w + " [imm q imm] ct 1 if [imm q imm] db.len then ; " + w + " $ `" + file +
           "` compileFromFile \"!\" $";
  };

  // Unbroken, the line asks the probe this many times.
  auto [whole, wholeErr] = send.Send(line("0"), 0);
  ASSERT_FALSE(wholeErr) << wholeErr->message();
  ASSERT_EQ(whole, "33!");
  const int questions = BreakProbe::asked;
  ASSERT_GE(questions, 8);

  for (int n = 1; n <= questions; ++n) {
    BreakProbe::arm(n);
    auto [out, err] = send.Send(line(std::to_string(n) + "a"), 0);
    ASSERT_TRUE(err) << "break at question " << n << " went unseen: " << out;
    EXPECT_EQ(err->message(), "interrupted") << "break at question " << n;
    // The session goes on: the same line, unbroken, does all of it.
    BreakProbe::arm(0);
    auto [again, againErr] = send.Send(line(std::to_string(n) + "b"), 0);
    EXPECT_FALSE(againErr) << "after the break at question " << n << ": " << againErr->message();
    EXPECT_EQ(again, "33!") << "after the break at question " << n;
  }
  (void)s.Close();
  std::filesystem::remove_all(dir);
}

// A module compiles on a task of its own; a break of the run that installs
// it stops that compile too (here a module whose file never ends), and a
// module cut short is not installed.
TEST(BreakWhileCompiling, AModuleCutShortIsNotInstalled) {
  Result<ApiSession> made = NewPersistentSession();
  ASSERT_TRUE(made.ok()) << made.error().message();
  ApiSession s = made.value();
  const std::string dir = test::makeTempDir("break-install");
  const std::string started = dir + "/started";
  std::filesystem::create_directories(dir + "/spin");
  std::ofstream(dir + "/spin/_MODULE_") << R"({"name":"brkspin","wexel":"0.0.10","version":"1","files":["a.wxl"]})";
  std::ofstream(dir + "/spin/a.wxl") << "`" << started
                                     << "` TextWriter.newFromFileTruncateOrCreate^ .close^\n"
                                        ": spin begin 1 drop again ;\nspin\n";
  Task* task = s.session()->task();
  // Breaks the installing run once the module's file has begun to spin.
  std::thread breaker([&] {
    for (int i = 0; i < 6000 && !std::filesystem::exists(started); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    task->Break();
  });
  auto [out, err] = s.GetSender().Send("`" + dir + "/spin` DynamicObject.new^ install \"after\" $", 0);
  breaker.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "interrupted");
  EXPECT_EQ(out, "");
  EXPECT_EQ(Modules::Get().moduleByName("brkspin"), nullptr);
  auto [next, nextErr] = s.GetSender().Send("1 2 + $", 0);
  EXPECT_FALSE(nextErr);
  EXPECT_EQ(next, "3");
  (void)s.Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wexel
