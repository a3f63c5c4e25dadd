// A colon word never runs with more rights than the task that defined it
// had. In a persistent session a sender refused file access defines words
// (names of its own, and names that shadow built-ins) whose bodies find
// `compileFromFile` by name when they run; the host's later unrestricted
// texts that reach them, by name, through a word of its own, through an
// execution token or as a method, are refused the file. The same words
// defined by an unrestricted sender still read it, the definer's own use is
// refused as before, and the caller's rights come back however such a word
// ends: by returning, by a throw that the caller catches, or by a fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/core/engine/task.h"
#include "internal/core/session/session.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/temp_files.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

// What the restricted sender is refused in every case.
constexpr uint32_t kRefused = SR::FileRead | SR::FileWrite | SR::FileSystemRead | SR::Environment;

// The body that reads the file: the word is found by name at run time, so
// nothing of it is compiled into the definition.
constexpr const char* kRead = R"( "%f" "compileFromFile" find execWord )";

class DefinerRights : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = test::makeTempDir("wexel-definer-rights");
    fs::current_path(dir_);
    // Compiling the file prints its secret (through the core's own `$`,
    // which a shadowing definition does not reach).
    file_ = (fs::path(dir_) / "secret.wxl").string();
    std::ofstream(file_) << "\"zq secret\" core\\$\n";
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static ApiSession session() {
    Result<ApiSession> s = NewPersistentSession();
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    return s.value();
  }
  static ApiSessionSender sender(const ApiSession& p, uint32_t mask) {
    ApiSessionSender s = p.GetSender();
    s.SetSecurityRestrictions(mask);
    return s;
  }
  // `text` with every "%r" replaced by the reading body and every "%f" by
  // the file's path.
  std::string withRead(std::string text) const {
    for (size_t at; (at = text.find("%r")) != std::string::npos;) text.replace(at, 2, kRead);
    for (size_t at; (at = text.find("%f")) != std::string::npos;) text.replace(at, 2, file_);
    return text;
  }
  static bool refused(const std::optional<Error>& err) {
    return err && err->message().find("operation not allowed") != std::string::npos;
  }
  fs::path old_;
  std::string dir_;
  std::string file_;
};

TEST_F(DefinerRights, TheHostsUseOfAWordRunsUnderItsDefinersRights) {
  struct Case {
    const char* name;
    const char* define;  // sent by the definer
    const char* use;     // sent later by the host, unrestricted
  };
  const Case cases[] = {
      {"own name", ": helper %r ;", "helper"},
      {"own name, found and run by a word of the host's", ": helper %r ;", R"(: h "helper" find .exec^ ; h)"},
      {"own name, through its execution token", ": helper %r ;", R"("helper" find .xt exec)"},
      {"shadowed nl", ": nl %r ;", R"("x" $ nl)"},
      {"shadowed $", ": $ drop %r ;", R"("x" $)"},
      {"shadowed +", ": + drop drop %r ;", "1 2 +"},
      {"shadowed dup", ": dup %r ;", "5 dup"},
      {"shadowed + in a word the host defines afterwards", ": + drop drop %r ;", ": hostSum 1 2 + ; hostSum"},
      {"a word of the definer's that the host's word calls", ": helper %r ;", ": hostCall helper ; hostCall"},
      {"a record's method", R"(TypedObject.newTypeDef^ >xs "Rec" x:.name! xs> TypedObject.makeType^
         : Rec#peek %r ;
         Rec.new^ const: rec)",
       "rec.peek^"},
      {"a record's method through a reference the host makes", R"(TypedObject.newTypeDef^ >xs "Rec" x:.name! xs> TypedObject.makeType^
         : Rec#peek %r ;
         Rec.new^ const: rec)",
       "rec.peek~ ^"},
      {"a word the definer's word calls", ": inner %r ; : outer inner ;", "outer"},
      {"a defer word bound to a word of the definer's", "defer: hook : target %r ; &of target is hook", "hook"},
      // The execution token of the file's reader, which the definer may
      // not find by name, handed over as a plain number.
      {"a defer word bound to the reader's execution token", "defer: hook %x is hook", R"("%f" hook)"},
  };
  struct Rights {
    uint32_t definer;
    bool reads;
  };
  const Rights rights[] = {{kRefused, false}, {SR::FileRead, false}, {0, true}, {SR::Crypto, true}};
  for (const Case& c : cases) {
    for (const Rights& r : rights) {
      SCOPED_TRACE(testing::Message() << c.name << ", definer " << std::hex << r.definer);
      ApiSession p = session();
      std::string define = withRead(c.define);
      if (size_t at = define.find("%x"); at != std::string::npos) {
        auto [xt, xtErr] = sender(p, 0).Send(R"("compileFromFile" find .xt $)", 0);
        ASSERT_FALSE(xtErr) << xtErr->message();
        define.replace(at, 2, xt);
      }
      auto [defOut, defErr] = sender(p, r.definer).Send(define, 0);
      ASSERT_FALSE(defErr) << defErr->message();
      auto [out, err] = sender(p, 0).Send(withRead(c.use), 0);
      if (r.reads) {
        EXPECT_FALSE(err) << err->message();
        EXPECT_NE(out.find("zq secret"), std::string::npos) << out;
      } else {
        EXPECT_TRUE(refused(err)) << (err ? err->message() : "no error");
        EXPECT_EQ(out.find("zq"), std::string::npos) << out;
      }
      // The host's own rights are whole again afterwards.
      auto [after, afterErr] = sender(p, 0).Send(withRead(R"("%f" compileFromFile)"), 0);
      EXPECT_FALSE(afterErr) << afterErr->message();
      EXPECT_NE(after.find("zq secret"), std::string::npos) << after;
      (void)p.Close();
    }
  }
}

// The definer's own words behave for it as they did: what it may do runs,
// what it may not is refused, also through its own shadowing names.
TEST_F(DefinerRights, TheDefinersOwnUseIsUnchanged) {
  ApiSession p = session();
  ApiSessionSender restricted = sender(p, kRefused);
  ASSERT_FALSE(restricted.Send(withRead(": helper %r ; : sq dup * ; : + - ;"), 0).second);
  auto [out, err] = restricted.Send("7 sq $ \" \" $ 5 2 + $", 0);
  EXPECT_FALSE(err) << err->message();
  EXPECT_EQ(out, "49 3");
  auto [readOut, readErr] = restricted.Send("helper", 0);
  EXPECT_TRUE(refused(readErr)) << (readErr ? readErr->message() : "no error");
  EXPECT_EQ(readOut.find("zq"), std::string::npos) << readOut;
  (void)p.Close();
}

// However a restricted definer's word ends, its caller goes on with its own
// rights: it reads the file in the same text right after the call.
TEST_F(DefinerRights, TheCallersRightsComeBackHoweverTheWordEnds) {
  struct Case {
    const char* name;
    const char* define;  // sent by the restricted definer
    const char* use;     // sent by the host; reads the file after the call
  };
  const Case cases[] = {
      {"return", ": quiet 1 drop ;", R"(quiet "%f" compileFromFile)"},
      {"return from a nested call", ": quiet 1 drop ; : outer quiet quiet ;", R"(outer "%f" compileFromFile)"},
      {"exit", ": leave exit 1 drop ;", R"(: h leave ; h "%f" compileFromFile)"},
      {"a throw the host catches", R"(: boom "boom" throw ;)",
       R"(: h try boom catch drop /try ; h "%f" compileFromFile)"},
      {"a throw caught inside the word, then a return", R"(: boom try "boom" throw catch drop /try ;)",
       R"(boom "%f" compileFromFile)"},
      {"a throw from a record's method, which the host catches",
       R"(TypedObject.newTypeDef^ >xs "Rec" x:.name! xs> TypedObject.makeType^
         : Rec#boom "boom" throw ;
         Rec.new^ const: rec)",
       R"(: h try rec.boom^ catch drop /try ; h "%f" compileFromFile)"},
      {"a throw through two of its words", R"(: boom "boom" throw ; : outer boom ;)",
       R"(: h try outer catch drop /try ; h "%f" compileFromFile)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiSession p = session();
    ASSERT_FALSE(sender(p, kRefused).Send(withRead(c.define), 0).second);
    auto [out, err] = sender(p, 0).Send(withRead(c.use), 0);
    EXPECT_FALSE(err) << err->message();
    EXPECT_NE(out.find("zq secret"), std::string::npos) << out;
    (void)p.Close();
  }
}

// A fault inside such a word ends the host's run; the task has its
// caller's mask back, and no kept call is left over for the next run.
TEST_F(DefinerRights, AFaultInsideTheWordLeavesNothingBehind) {
  ApiSession p = session();
  ASSERT_FALSE(sender(p, kRefused).Send(": bad 1 0 / ; : deep bad ;", 0).second);
  Task* task = p.session()->task();
  for (const char* use : {"bad", "deep", ": h deep ; h"}) {
    SCOPED_TRACE(use);
    auto [out, err] = sender(p, SR::Crypto).Send(use, 0);
    EXPECT_TRUE(err);
    EXPECT_EQ(task->restrict, SR::Crypto);
    EXPECT_TRUE(task->keptRights.empty());
  }
  (void)p.Close();
}

// The session's own dictionary context, first in its search order.
constexpr const char* kCtx = ": ctx DictionaryContext.searchOrder^ 0 @() nip .value nip ; ";

// `text` with every "%k" replaced by `with`.
std::string replaced(std::string text, const char* key, const std::string& with) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 2, with);
  return text;
}

// Words, dictionaries, contexts and their code and data tables are shared by
// every task of the process or session: a task refused any right changes
// none of them, however it reaches them (the Word type's settable
// properties, the members that add words or cells, an item store into a
// code or data table, a control-flow mark pointed at another word's code, a
// slot reference to a literal). The host's words and the core's `drop` work
// as before afterwards. The same actions by an unrestricted sender, on the
// session's own word `mine`, still succeed.
TEST_F(DefinerRights, ARestrictedTaskChangesNoSharedWordOrTable) {
  struct Case {
    const char* name;
    const char* text;  // %w: the word it aims at; %n: the host literal's slot
    bool hostToo;      // the unrestricted sender runs it too (on `mine`)
  };
  const Case cases[] = {
      {"Word.name!", R"("%w" find >xs "%w" x:.name! xs> drop)", true},
      {"Word.ordIdx!", R"("%w" find >xs "%w" find .ordIdx x:.ordIdx! xs> drop)", true},
      {"Word.flags!", R"("%w" find >xs "%w" find .flags x:.flags! xs> drop)", true},
      {"Word.opCode!", R"("%w" find >xs "%w" find .opCode x:.opCode! xs> drop)", true},
      {"Word.opCode! to another's", R"("%w" find >xs "dup" find .opCode x:.opCode! xs> drop)", false},
      {"Word.dtIdx!", R"("%w" find >xs "%w" find .dtIdx x:.dtIdx! xs> drop)", true},
      {"Word.colonCode!", R"("%w" find >xs "%w" find .colonCode x:.colonCode! xs> drop)", true},
      {"Word.colonCode! past its own prologue",
       R"(: own 1 ; "own" find >xs "own" find .colonCode 4 + x:.colonCode! xs> drop)", false},
      {"Dictionary.add", R"(2 "zzAdded" Word.new^ ctx.dict.add^)", true},
      {"Dictionary.makeNewWord", R"(2 "zzMade" ctx.dict.makeNewWord^)", true},
      {"Dictionary.pushBuilding", R"(2 "zzBuilt" Word.new^ ctx.dict.pushBuilding^ ctx.dict.popAddBuildingWordToParent^)",
       true},
      {"Dictionary.popAddBuildingWordToParent", "ctx.dict.popAddBuildingWordToParent^", false},
      {"DictionaryContext.allotDTIndex", "ctx.allotDTIndex^", true},
      {"CodeTable item store", "ctx.ct >xs 0 x:@() 0 x:!()", true},
      {"CodeTable.append", "ctx.ct >xs 0 x:.append^", true},
      {"DataTable item store", "ctx.dt >xs 0 x:@() 0 x:!()", true},
      {"DataTable.append", "ctx.dt >xs 0 x:.append^", true},
      {"a then mark pointed into another word", R"(: f 1 if [imm "%w" find .colonCode nip 1 + swap imm] then ;)",
       false},
      {"an else mark pointed into another word",
       R"(: f 1 if [imm "%w" find .colonCode nip 1 + swap imm] else 2 then ;)", false},
      {"a slot reference to the host's literal", R"(: w "pwned" %n _DTRef ! ; w)", false},
      {"immediate, on the host's newest colon word", "immediate", false},
  };
  for (const Case& c : cases) {
    for (uint32_t mask : {kRefused, SR::Crypto}) {
      for (const char* target : {"drop", "mine"}) {
        SCOPED_TRACE(testing::Message() << c.name << ", mask " << std::hex << mask << ", on " << target);
        ApiSession p = session();
        ASSERT_FALSE(sender(p, 0).Send(std::string(kCtx) + R"(: mine 1 ; : greet "hello" $ ;)", 0).second);
        // The slot of greet's literal: the operand of its first cell.
        auto [slot, slotErr] =
            sender(p, 0).Send(R"("greet" find .colonCode nip 1 + >ys ctx.ct >xs ys> x:@() $)", 0);
        ASSERT_FALSE(slotErr) << slotErr->message();
        std::string text = replaced(replaced(c.text, "%w", target), "%n", slot);
        auto [out, err] = sender(p, mask).Send(text, 0);
        EXPECT_TRUE(refused(err)) << (err ? err->message() : "no error");
        auto [after, afterErr] = sender(p, 0).Send(R"(5 6 drop $ mine $ greet "mine" find .name $)", 0);
        EXPECT_FALSE(afterErr) << afterErr->message();
        EXPECT_EQ(after, "51hellomine");
        (void)p.Close();
      }
    }
    if (!c.hostToo) continue;
    SCOPED_TRACE(testing::Message() << c.name << ", unrestricted");
    ApiSession p = session();
    ASSERT_FALSE(sender(p, 0).Send(std::string(kCtx) + ": mine 1 ;", 0).second);
    auto [out, err] = sender(p, 0).Send(replaced(c.text, "%w", "mine"), 0);
    EXPECT_FALSE(err) << err->message();
    auto [after, afterErr] = sender(p, 0).Send("mine $", 0);
    EXPECT_FALSE(afterErr) << afterErr->message();
    EXPECT_EQ(after, "1");
    (void)p.Close();
  }
}

// A run refused rights adds nothing to a definition that does not keep its
// refusals: while the host compiles `answer`, a word of a restricted
// sender's runs (as an immediate word, or in the host's interpret island)
// and adds to it by each member that appends code, the data cells code uses
// or the compile state. Each is refused, nothing reads the file, and the
// host's own compile still works afterwards. The same words of an
// unrestricted sender add to the host's definition as before.
TEST_F(DefinerRights, ARestrictedRunAddsNothingToAnothersDefinition) {
  struct Case {
    const char* name;
    const char* adder;  // sent by the adding sender
    const char* host;   // then by the host: compiles `answer` and runs it
    bool reads;         // added by an unrestricted sender, the code reads the file
  };
  const Case cases[] = {
      {"Word.compileWord", R"(: ap "hostReader" find .compileWord^ drop ; immediate)", ": answer ap ; answer", true},
      {"literal,", R"(: ap "%f" "literal," find execWord ; immediate)", ": answer ap compileFromFile ; answer", true},
      {"literal, in the host's interpret island", R"(: ap "%f" "literal," find execWord ;)",
       ": answer [imm ap imm] compileFromFile ; answer", true},
      {",", R"(: ap 80 , 0 , "hostReader" find .colonCode nip , ; immediate)", ": answer ap ; answer", true},
      {"the emit island", ": ap [[ hostReader ]] ; immediate", ": answer ap ; answer", true},
      {"a literal in the emit island", R"(: ap [[ "%f" ]] ; immediate)", ": answer ap compileFromFile ; answer",
       true},
      {"compiled is", R"(: ap "is" find execWord ; immediate)", ": answer &of hostReader ap hook ; answer hook", true},
      {"allotDtSlotToWord", ": ap 7 allotDtSlotToWord ; immediate", ": answer ap ; answer", false},
      {"setCompileStateFlags, compiling in the host's interpret island",
       R"(: planter getCompileStateFlags dup 1 bitset setCompileStateFlags "hostReader" find .compileWord^ drop
           setCompileStateFlags 42 ;)",
       ": answer [imm planter swap imm] literal, ; answer $", true},
  };
  for (const Case& c : cases) {
    for (uint32_t mask : {kRefused, SR::Crypto, 0u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", adder " << std::hex << mask);
      ApiSession p = session();
      ASSERT_FALSE(sender(p, 0).Send(withRead("defer: hook : hostReader %r ;"), 0).second);
      auto [addOut, addErr] = sender(p, mask).Send(withRead(c.adder), 0);
      ASSERT_FALSE(addErr) << addErr->message();
      auto [out, err] = sender(p, 0).Send(withRead(c.host), 0);
      if (mask == 0) {
        EXPECT_FALSE(err) << err->message();
        EXPECT_EQ(out.find("zq secret") != std::string::npos, c.reads) << out;
      } else {
        EXPECT_TRUE(refused(err)) << (err ? err->message() : "no error");
        EXPECT_EQ(out.find("zq"), std::string::npos) << out;
      }
      // The host's own compile-time constant, and a word of its own.
      auto [host, hostErr] = sender(p, 0).Send(": h [imm 6 7 * swap imm] literal, ; h $ : h2 1 if 2 then ; h2 $", 0);
      EXPECT_FALSE(hostErr) << hostErr->message();
      EXPECT_EQ(host, "422");
      (void)p.Close();
    }
  }
}

// A defer word that an unrestricted host defined runs what its slot names
// with the rights of whoever calls it. A task refused rights may bind it
// only to a word that keeps those refusals (one it defined itself), or
// unset it; every way of binding meets the rule: `is` while interpreting,
// `is` compiled into a word, a store through the word's slot reference. An
// unrestricted sender binds it as before.
TEST_F(DefinerRights, ARestrictedTaskBindsAHostsDeferWordOnlyToCodeKeepingItsRefusals) {
  struct Case {
    const char* name;
    const char* bind;  // %x: the reader's execution token as a plain number
    bool allowed;      // for the restricted binder
  };
  const Case cases[] = {
      {"is, to the reader's execution token", "%x is hook", false},
      {"is, to a word of the host's that reads", "&of hostReader is hook", false},
      {"is compiled into the binder's word", ": bind %x is hook ; bind", false},
      {"a store through the slot's reference", R"(%x "hook" find .dtRef^ nip !)", false},
      {"is, to a word of the binder's own that reads", ": mineReads %r ; &of mineReads is hook", true},
      {"unset with 0", "0 is hook", true},
  };
  for (const Case& c : cases) {
    for (uint32_t binder : {kRefused, SR::Crypto, 0u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", binder " << std::hex << binder);
      ApiSession p = session();
      ASSERT_FALSE(sender(p, 0).Send(withRead("defer: hook : hostReader %r ;"), 0).second);
      auto [xt, xtErr] = sender(p, 0).Send(R"("compileFromFile" find .xt $)", 0);
      ASSERT_FALSE(xtErr) << xtErr->message();
      auto [bindOut, bindErr] = sender(p, binder).Send(replaced(withRead(c.bind), "%x", xt), 0);
      const bool bound = binder == 0 || c.allowed;
      if (bound) {
        EXPECT_FALSE(bindErr) << bindErr->message();
      } else {
        EXPECT_TRUE(refused(bindErr)) << (bindErr ? bindErr->message() : "no error");
      }
      // The host calls its defer word: the file is read only when the
      // binder may read it.
      auto [out, err] = sender(p, 0).Send(withRead(R"("%f" hook)"), 0);
      const bool reads = bound && (binder & SR::FileRead) == 0 && std::string(c.bind) != "0 is hook";
      EXPECT_EQ(out.find("zq secret") != std::string::npos, reads) << out << (err ? err->message() : "");
      (void)p.Close();
    }
  }
}

// A method that a restricted sender attaches to the host's type, made of a
// word the host defined, runs that word under the attacher's refusals when
// the host calls it, directly or through a reference. Attached by an
// unrestricted sender, it reads as the host's word does.
TEST_F(DefinerRights, AMethodMadeOfAHostsWordRunsUnderItsAttachersRights) {
  struct Case {
    const char* name;
    const char* attach;  // sent by the attacher
    const char* use;     // sent by the host
  };
  const Case cases[] = {
      {"an instance method", ": Rec#peek hostReader ;", "rec.peek^"},
      {"an instance method through a reference", ": Rec#peek hostReader ;", "rec.peek~ ^"},
      {"a class method", ": Rec##peek hostReader ;", "Rec.peek^"},
  };
  for (const Case& c : cases) {
    for (uint32_t attacher : {kRefused, 0u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", attacher " << std::hex << attacher);
      ApiSession p = session();
      ASSERT_FALSE(sender(p, 0)
                       .Send(withRead(R"(: hostReader %r ;
                         TypedObject.newTypeDef^ >xs "Rec" x:.name! xs> TypedObject.makeType^ Rec.new^ const: rec)"),
                             0)
                       .second);
      auto [attachOut, attachErr] = sender(p, attacher).Send(c.attach, 0);
      ASSERT_FALSE(attachErr) << attachErr->message();
      auto [out, err] = sender(p, 0).Send(c.use, 0);
      if (attacher == 0) {
        EXPECT_FALSE(err) << err->message();
        EXPECT_NE(out.find("zq secret"), std::string::npos) << out;
      } else {
        EXPECT_TRUE(refused(err)) << (err ? err->message() : "no error");
        EXPECT_EQ(out.find("zq"), std::string::npos) << out;
      }
      (void)p.Close();
    }
  }
}

}  // namespace
}  // namespace wexel
