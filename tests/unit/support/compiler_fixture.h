// A global context with the axioms and the boot cells (cell 6 is Stop, where
// nested runs return), and per test a scratch module with a task on it whose
// output is captured. `interpret` is a small outer interpreter: `:`, `;`,
// `:s` and `;s` go straight to the compiler, every other token to the token
// dispatcher, as the bootstrap words will route them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/axioms.h"
#include "tests/unit/support/builtins.h"
#include "internal/core/engine/colon_frame.h"
#include "internal/core/compiler/compiler.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/compiler/token_dispatch.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/type_registrar.h"

namespace wexel::testing {

inline DictionaryContext* globalEnv() {
  static DictionaryContext* g = [] {
    wexel::test::ensureBuiltIns();
    DictionaryContext* dc = NewGlobalDictionaryContext(GetTypeRegistrar());
    InitializeCoreReservedDTSlots(dc);
    SetGlobalDC(dc);
    RegisterCoreModule(dc);
    // The axioms as the global environment enters them: the opcode rows,
    // then the sub-op words.
    for (Word* w : registerAxioms()) dc->dict()->Add(w);
    for (int64_t c : std::initializer_list<int64_t>{OpCtImmDs, 0, OpBootstrapDefer, OpCtImmDs, 1, OpBootstrapDefer, OpStop}) dc->ct()->Append(c);
    installCompilerOpHandlers();
    return dc;
  }();
  return g;
}

struct Machine {
  DictionaryContext* global = globalEnv();
  DictionaryContext* dc;
  int64_t mid;
  Ref<Task> task;
  std::unique_ptr<RunProvider> rp = NewRunProviderWithLimits(1024, 1024, 256);
  Ref<StringBuilder> out = NewStringBuilder();
  Ref<Parser> parser;

  Machine() {
    const ContextLimits& L = kLocalContextLimits;
    dc = NewDictionaryContext("comptest", L.dictMax, L.dictCap, L.ctMax, L.ctCap, L.dtMax, L.dtCap,
                              NewModuleTypeRegistrar());
    Module* m = NewModule("comptest:" + std::to_string(reinterpret_cast<uintptr_t>(dc)), dc, "comptest");
    Modules::Get().AddModule(m);
    mid = m->moduleId;
    task = newTaskForModule("t", mid, dc);
    rp->setStdout(Value::object(out));
    WithTaskFindScope(rp.get(), task.get());
  }

  CompilerState* st() const { return task->compilerState.get(); }
  Word* word(std::string_view name) const { return dc->dict()->GetByName(name); }

  // Reads every token of `text`; stops at the first error (or fault, whose
  // message comes back the same way). "" on success.
  std::string interpret(std::string text) {
    parser = NewParserFromString(std::move(text));
    rp->setParser(parser.get());
    try {
      for (;;) {
        Value v;
        TokenType t = TokenEOF;
        if (Status s = parser->Next(v, t); !s) return s.error().message();
        if (t == TokenEOF) return "";
        Status s;
        std::string_view name = v.isString() ? v.asString() : std::string_view();
        if (t == TokenIdent && name == ":") s = bootstrapColonStart(parser.get(), task.get(), rp.get());
        else if (t == TokenIdent && (name == ";" || name == ":s" || name == ";s"))
          s = runCompileImmediate(task.get(), rp.get(), name, st());
        else s = handleParsedToken(parser.get(), task.get(), rp.get(), v, t, false, nullptr);
        if (!s) return s.error().message();
      }
    } catch (const Fault& f) {
      return f.message();
    }
  }

  // The cells from `from` to the end of the code table.
  std::vector<int64_t> cells(int64_t from) const {
    std::vector<int64_t> v;
    for (int64_t i = from; i < dc->ct()->Len(); ++i) v.push_back(dc->ct()->cells()[i]);
    return v;
  }
  std::vector<int64_t> body(std::string_view name) const {
    Word* w = word(name);
    return w ? cells(w->colonCode) : std::vector<int64_t>{};
  }

  // Runs raw cells appended to the module's code table; "" or the fault.
  std::string runCells(std::initializer_list<int64_t> code) {
    int64_t at = dc->ct()->Len();
    for (int64_t c : code) dc->ct()->Append(c);
    task->ip = EncodeIP(mid, at);
    task->doneChan = std::make_shared<DoneChan>();
    wexel::Run(task.get(), rp.get());
    auto r = task->doneChan->TryRecv();
    task->doneChan.reset();
    return r && *r ? (*r)->Message : "";
  }

  std::string stack() const {
    std::string s;
    for (const Value& v : rp->DataStack.SnapshotItems()) s += formatNaturalString(v) + " ";
    return s;
  }
};

using Cells = std::vector<int64_t>;

}  // namespace wexel::testing
