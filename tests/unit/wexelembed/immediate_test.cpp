// `immediate` flags the caller's own word: the word being built, else the
// newest colon word, of the context the caller compiles into. A script file,
// a line at the prompt, a persistent session's send and a module's file
// compiled by `install` each define `hello`, make it immediate and compile
// it into `user`: it runs while `user` compiles, not when `user` runs, and
// no word of the core changes its flags. A sender refused rights flags its
// own word the same way (it is refused the host's: definer_rights_test).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "internal/core/compiler/global_env.h"
#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/session/session.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/temp_files.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

// Defines the caller's immediate word and uses it, then runs the user.
constexpr const char* kText = ": hello \"compile-time \" $ ; immediate\n: user hello ;\n\"run \" $ user \"end\" $\n";

std::vector<uint32_t> coreFlags() {
  std::vector<uint32_t> flags;
  for (const Word* w : GlobalDC()->dict()->words()) flags.push_back(w ? w->flags : 0);
  return flags;
}

ApiSession persistent() {
  Result<ApiSession> s = NewPersistentSession();
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
  return s.value();
}

// What a load showed, and the dictionary its words went into.
struct Loaded {
  std::string out;
  std::string err;
  const Dictionary* dict = nullptr;
};

// The session's own words.
const Dictionary* sessionDict(const ApiSession& p) { return p.session()->task()->dc->dict(); }

TEST(Immediate, FlagsTheCallersWordWhereverItIsCompiled) {
  const std::string dir = test::makeTempDir("wexel-immediate");
  struct Place {
    const char* name;
    std::function<Loaded(const ApiSession&)> load;
  };
  const Place places[] = {
      {"a script file",
       [&](const ApiSession& p) {
         const std::string path = dir + "/script.wxl";
         std::ofstream(path) << kText;
         Result<std::shared_ptr<OsFile>> f = OsFile::open(path, PathAccess::Read);
         EXPECT_TRUE(f.ok());
         // A script file writes to the process's standard output.
         const std::string outPath = dir + "/script.out";
         const int saved = dup(1);
         const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         dup2(fd, 1);
         Status st = p.InterpretReaderPath(f.value(), path);
         dup2(saved, 1);
         close(fd);
         close(saved);
         return Loaded{test::readFile(outPath), st ? "" : st.error().message(), sessionDict(p)};
       }},
      {"the prompt",
       [&](const ApiSession& p) {
         Task* task = p.session()->task();
         auto rp = NewRunProviderWithLimits(1024, 1024, 256);
         Ref<StringBuilder> out = NewStringBuilder(), err = NewStringBuilder();
         rp->setStdout(Value::object(out));
         rp->setStderr(Value::object(err));
         rp->setStdin(Value::object(NewTextReaderFromString(std::string(kText) + "bye\n")));
         Status st = BootstrapREPL(task, rp.get());
         std::string e(err->View());
         if (!st) e += st.error().message();
         return Loaded{std::string(out->View()), e, sessionDict(p)};
       }},
      {"a persistent session's send",
       [](const ApiSession& p) {
         auto [out, err] = p.GetSender().Send(kText, 0);
         return Loaded{out, err ? err->message() : "", sessionDict(p)};
       }},
      {"a restricted sender's send",
       [](const ApiSession& p) {
         ApiSessionSender s = p.GetSender();
         s.SetSecurityRestrictions(SR::FileRead | SR::Environment);
         auto [out, err] = s.Send(kText, 0);
         return Loaded{out, err ? err->message() : "", sessionDict(p)};
       }},
      {"a module's file compiled by install",
       [&](const ApiSession& p) {
         const std::string root = dir + "/immmod";
         fs::create_directories(root);
         std::ofstream(root + "/_MODULE_") << R"({"name":"immmod","wexel":"0.0.10","version":"1","files":["a.wxl"]})";
         std::ofstream(root + "/a.wxl") << kText;
         auto [out, err] = p.GetSender().Send("`" + root + "` DynamicObject.new^ install", 0);
         Module* m = Modules::Get().moduleByName("immmod");
         return Loaded{"", err ? err->message() : "", m && m->dc ? m->dc->dict() : nullptr};
       }},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    ApiSession p = persistent();
    const std::vector<uint32_t> before = coreFlags();
    Loaded got = place.load(p);
    EXPECT_EQ(got.err, "");
    // The module's compile writes to a session of its own.
    if (std::string(place.name) != "a module's file compiled by install") {
      EXPECT_EQ(got.out, "compile-time run end");
    }
    ASSERT_NE(got.dict, nullptr);
    const Word* hello = got.dict->GetByName("hello");
    const Word* user = got.dict->GetByName("user");
    ASSERT_TRUE(hello && user);
    EXPECT_TRUE(hello->has(WordFlags::Immediate));
    EXPECT_FALSE(user->has(WordFlags::Immediate));
    EXPECT_EQ(coreFlags(), before);
    (void)p.Close();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wexel
