// Compound tokens met by the outer interpreter: walked at once while
// interpreting, compiled while compiling (a prefixed word as a word
// reference carrying its selector, a member path frozen into a literal
// followed by `handleCompound`, which the engine walks at run time).
#include "internal/core/compiler/compound_tokens.h"

#include <string>
#include <vector>

#include "internal/core/compiler/compiler.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/compiler/word_exec.h"
#include "internal/core/engine/compound_walk.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"

namespace wexel {

Status dispatchSimplePrefixedOpInterpret(Parser* /*p*/, Task* task, RunProvider* rp, int64_t selector,
                                         std::string_view name) {
  // Read only after findForTask succeeds, as it has no value before that.
  Word* w;
  if (Status s = findForTask(task, rp, name, w); !s) return s;
  if (!requiresStackContext(w)) return errorf("%q does not accept a stack selector prefix", name);
  if (Status s = checkInterpretWordAllowed(task, w); !s) return s;
  return runExecWordWithCS(task, rp, w, selector);
}

Status compileSimplePrefixedOp(Parser* /*p*/, Task* task, RunProvider* rp, CompilerState* st,
                               const CompoundPathValue& cp, std::string_view name) {
  Word* w;
  if (Status s = findForTask(task, rp, name, w); !s) return s;
  if (!requiresStackContext(w)) return errorf("%q does not accept a stack selector prefix", name);
  const int64_t sel = cp.stackSelector;
  // Comes before the immediate test, so it covers a word that runs now as well as one that is
  // compiled.
  if (Status s = checkOStackExecAllowed(sel, w); !s) return s;
  // An immediate word is run without being handed sel; only the emitted reference carries it.
  if (isImmediate(w)) {
    if (Status s = dispatchExecWord(task, rp, w, false); !s) return s;
  } else {
    const int64_t sels[] = {sel};
    if (Status s = bootstrapEmitWordReference(st, w, sels); !s) return s;
  }
  // Tested after the word has run or been emitted, so the state an immediate word leaves behind
  // decides whether the return to stack 0 is written.
  if (EmittingCT(st)) bootstrapEmitDoCSSelectPrefix(st, 0);
  return {};
}

Status walkCompoundSegments(Parser* p, Task* task, RunProvider* rp, const CompoundPathValue& cp) {
  std::vector<std::string> segs = compoundPathSegments(cp.path);
  // A selector outside 0 to kNumValueStacks - 1 counts as no prefix, and the walk then starts from
  // selector 0.
  const bool prefixed = cp.stackSelector >= 0 && cp.stackSelector < kNumValueStacks;
  if (prefixed) {
    if (segs.empty()) return Error("stack selector requires an operand or compound path");
    if (segs.size() == 1) return dispatchSimplePrefixedOpInterpret(p, task, rp, cp.stackSelector, segs[0]);
  }
  int64_t sel = prefixed ? cp.stackSelector : 0;
  if (!segs.empty())
    if (int64_t s = compoundPrefixSelector(segs[0]); s >= 0) {
      // A selector named by the first segment replaces the token's own, and the segment is dropped
      // so that the walker does not take it for a name. If the segments are x, y, z and x gives 2,
      // the walk gets selector 2 with y, z.
      sel = s;
      segs.erase(segs.begin());
    }
  RunFrame frame;
  frame.task = task;
  frame.rp = rp;
  CompoundWalker w;
  // The walker points at the local frame, which is why the walk has to finish before this function
  // returns.
  w.frame = &frame;
  w.selector = sel;
  return walkCompoundPath(w, std::move(segs));
}

Status interpretCompoundToken(Parser* p, Task* task, RunProvider* rp, const Value& value) {
  const CompoundPathValue* cp = asCompoundPath(value);
  // An empty path with a valid selector passes this test and gets the more exact message from
  // walkCompoundSegments.
  if (!cp || (cp->stackSelector == -1 && cp->path.empty()))
    return Error("compound token not supported in session dispatch");
  if (!task || !rp) return Error("compound: nil Task or RunProvider");
  return walkCompoundSegments(p, task, rp, *cp);
}

Status compileCompoundToken(Parser* p, Task* task, RunProvider* rp, CompilerState* st, const Value& value) {
  const CompoundPathValue* cp = asCompoundPath(value);
  if (!cp || (cp->stackSelector == -1 && cp->path.empty()))
    return Error("compound token not supported in session dispatch");
  if (!task || !rp || !st) return Error("compound: nil Task, RunProvider or CompilerState");
  // Uses the same range test and the same split at one segment as walkCompoundSegments, so a token
  // takes the matching route in both modes. A prefixed path of two or more segments falls through
  // to the literal below.
  if (cp->stackSelector >= 0 && cp->stackSelector < kNumValueStacks) {
    std::vector<std::string> segs = compoundPathSegments(cp->path);
    if (segs.empty()) return Error("stack selector requires an operand or compound path");
    if (segs.size() == 1) return compileSimplePrefixedOp(p, task, rp, st, *cp, segs[0]);
  }
  // The whole value is frozen, not just its path, and no segment is looked up in this branch. A
  // name that does not exist therefore shows up when the compiled code walks the path, not here.
  bootstrapEmitCompoundLiteral(st, Value::string(compoundFrozenPathLiteral(*cp)));
  return {};
}

}  // namespace wexel
