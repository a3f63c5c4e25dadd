#include "internal/core/engine/compound_walk.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/compiler.h"
#include "internal/core/engine/compiler_state.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/token_dispatch.h"
#include "internal/core/engine/type_dispatch.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/references.h"
#include "internal/core/value/type.h"

namespace wexel {

namespace {

constexpr std::array<std::string_view, 7> kAffixes = {"@()", "!()", "@{}", "!{}", "?{}", "@[]", "![]"};
constexpr std::array<std::string_view, 4> kStoreSegments = {"!", "!()", "![]", "!{}"};

bool isAffix(std::string_view s) noexcept {
  return std::find(kAffixes.begin(), kAffixes.end(), s) != kAffixes.end();
}
bool isStoreSegment(std::string_view s) noexcept {
  return std::find(kStoreSegments.begin(), kStoreSegments.end(), s) != kStoreSegments.end();
}

// The selector of a stack-prefix segment ("d:" .. "o:"), or -1.
int64_t prefixSelector(std::string_view s) noexcept {
  for (int64_t i = 0; i < 6; ++i)
    if (s == stackPrefixName(i)) return i;
  return -1;
}

Status findWord(Task* task, RunProvider* rp, std::string_view name, Word*& out) {
  out = nullptr;
  try {
    out = FindNameInTask(task, rp, name).word;
  } catch (const Fault& f) {
    return f.toError();
  }
  if (!out) return errorf("unknown word %q", name);
  return {};
}

// What the walk stands on: a receiver pair, or a plain value (which may be a
// property or method reference).
struct Focus {
  Value v;
  TypeObjPair pair;
  bool isPair = false;

  static Focus plain(Value v) { return Focus{std::move(v), {}, false}; }
  static Focus of(TypeObjPair p) { return Focus{Value(), std::move(p), true}; }
  const Value& value() const noexcept { return isPair ? pair.Obj : v; }
  // A reference stands for its receiver; anything else gets its type.
  TypeObjPair receiver() const {
    if (isPair) return pair;
    if (PropertyRef* pr = asPropertyRef(v)) return pr->Parent;
    if (MethodRef* mr = asMethodRef(v)) return mr->Parent;
    return NewTypeObjPair(v);
  }
};

enum class Mode { Last, Ref, FetchStore, Invoke, Continue };

Stack<Value>& dsOf(const CompoundWalker& w) { return w.frame->rp->DataStack; }

// Runs the getter through the frame and takes its one result off the data
// stack. Raises.
Value runGetter(const CompoundWalker& w, const TypeObjPair& pair, const PropertyMetadata* pm) {
  Stack<Value>& ds = dsOf(w);
  const int64_t before = ds.Len();
  PropertyMetadata::invokeGet(pm, w.frame, pair);
  if (ds.Len() <= before) raisef("compound: property %q get left no value on DS", pm ? pm->name : "");
  return ds.Pop();
}

// The member rule: class members of a type value first, then the instance
// properties and methods of the receiver's type.
Status dotMember(const CompoundWalker& w, const TypeObjPair& pair, const std::string& name, Mode mode, Focus& out) {
  auto useProperty = [&](const PropertyMetadata* pm) -> Status {
    checkMemberRestriction(pm->restrict, w.frame);
    if (mode == Mode::Ref || mode == Mode::FetchStore)
      out = Focus::plain(Value::object(makeRef<PropertyRef>(pair, pm)));
    else
      out = Focus::plain(runGetter(w, pair, pm));
    return {};
  };
  auto useMethod = [&](const MethodMetadata* mm) -> Status {
    checkMemberRestriction(mm->restrict, w.frame);
    if (mode != Mode::Ref && mode != Mode::Invoke)
      return errorf("%s: bare .%s requires %q to invoke", pair.Typ->name, name, "^");
    out = Focus::plain(Value::object(makeRef<MethodRef>(pair, mm)));
    return {};
  };
  Type* typeValue = pair.Obj.objectAs<Type>();
  if (typeValue) {
    if (const PropertyMetadata* pm = typeValue->GetClassPropertyMetadata(name)) return useProperty(pm);
    if (mode == Mode::Ref || mode == Mode::Invoke)
      if (const MethodMetadata* mm = typeValue->GetClassMethodMetadata(name)) return useMethod(mm);
  }
  if (const PropertyMetadata* pm = pair.Typ->GetPropertyMetadata(name)) return useProperty(pm);
  if (const MethodMetadata* mm = pair.Typ->GetMethodMetadata(name)) return useMethod(mm);
  return errorf("%s: no accessor %q", typeValue ? typeValue->name : pair.Typ->name, name);
}

// Fetch by ordinal or key: one operand replaced by the result.
Value collectionFetch(const CompoundWalker& w, const TypeObjPair& pair, int64_t kind) {
  Stack<Value>& ds = dsOf(w);
  const int64_t before = ds.Len();
  TypeInvoke(w.frame, &ds, pair, kind);
  const int64_t after = ds.Len();
  if (after != before) raisef("compound: collection fetch DS delta %d, want 0", after - before);
  if (after == 0) raise("compound: collection fetch left no value on DS");
  return ds.Pop();
}

Value collectionQuery(const CompoundWalker& w, const TypeObjPair& pair) {
  Stack<Value>& ds = dsOf(w);
  const int64_t before = ds.Len();
  TypeInvoke(w.frame, &ds, pair, DispatchKind::HasByKey);
  const int64_t after = ds.Len();
  if (after < before - 1) raise("compound: collection query underflow on DS");
  if (after == before - 1) raise("compound: collection query consumed operand without result");
  if (after == 0) raise("compound: collection query left no value on DS");
  return ds.Pop();
}

Value multiFetch(const CompoundWalker& w, const TypeObjPair& pair) {
  Stack<Value>& ds = dsOf(w);
  ItemsMetadata* im = pair.Typ->GetItemsMetadata();
  if (!im) raisef("%s: no itemsMetadata", pair.Typ->name);
  const int64_t arity = im->multiIndexArity;
  if (!im->getByMultiIndex || arity < 1) raisef("compound: %s has no @[]", pair.Typ->name);
  const int64_t before = ds.Len();
  TypeInvoke(w.frame, &ds, pair, DispatchKind::GetByMultiIndex);
  const int64_t after = ds.Len();
  if (after - before != 1 - arity) raisef("compound: @[] DS delta %d, want %d", after - before, 1 - arity);
  if (after == 0) raise("compound: @[] left no value on DS");
  return ds.Pop();
}

// The topmost cell of the stack that is no member reference, and its depth.
Status rootReceiver(Stack<Value>& cs, Value& out, int64_t& depth) {
  for (int64_t d = 0; d < cs.Len(); ++d) {
    const Value& v = cs.At(d);
    if (!isMemberRef(v)) {
      out = v;
      depth = d;
      return {};
    }
  }
  return Error("compound: no receiver on context stack");
}

// The record that `l` or `pls` pushes, made on first use.
Value localsRecord(const CompoundWalker& w) {
  RunProvider* rp = w.frame->rp;
  if (w.viaLocals) return rp->Return->Peek().getLocals();
  Task* task = w.frame->task;
  if (!task) raise("compound: pls. requires a task");
  if (task->pls.isNull()) {
    LocalsMaker make = localsMaker();
    if (!make) raise("compound: no DynamicObject maker installed");
    task->pls = make(4);
  }
  return task->pls;
}

// Runs a root word and takes its result off the data stack.
Status runRootWord(const CompoundWalker& w, const std::string& name, Focus& out) {
  Task* task = w.frame->task;
  RunProvider* rp = w.frame->rp;
  Word* word;
  if (Status s = findWord(task, rp, name, word); !s) return s;
  Stack<Value>& ds = rp->DataStack;
  const int64_t before = ds.Len();
  Status s = requiresStackContext(word) ? runExecWordWithCS(task, rp, word, w.selector) : runExecWord(task, rp, word);
  if (!s) return s;
  if (ds.Len() <= before) return errorf("compound ident %q left no value on DS", name);
  out = Focus::plain(ds.Pop());
  return {};
}

}  // namespace

std::vector<std::string> compoundPathSegments(std::string_view path) {
  std::vector<std::string> out;
  size_t b = 0, e = path.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (b < e && space(path[b])) ++b;
  while (e > b && space(path[e - 1])) --e;
  path = path.substr(b, e - b);
  if (path.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t sp = path.find(' ', start);
    out.emplace_back(path.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return out;
}

Status walkCompoundPath(CompoundWalker& w, std::span<const std::string> segs) {
  if (!w.frame || !w.frame->rp) raise("walkCompoundPath: nil frame");
  RunProvider* rp = w.frame->rp;
  Stack<Value>& ds = rp->DataStack;
  Stack<Value>* cs = rp->stackBySelector(w.selector);
  if (!cs) raiseIndexOutOfRange(w.selector, kNumValueStacks);

  if (!segs.empty() && (segs[0] == "l" || segs[0] == "pls")) {
    (segs[0] == "l" ? w.viaLocals : w.viaPls) = true;
    segs = segs.subspan(1);
  }
  if (segs.empty()) return Error("compound: empty path");
  const size_t n = segs.size();
  if (segs[0] != "@") {
    bool member = false;
    for (const std::string& s : segs)
      if (s == "." || isAffix(s)) member = true;
    if (!member) return Error("compound: not a member-access path");
  }
  for (size_t i = 0; i + 1 < n; ++i)
    if (segs[i] == "^" || segs[i] == "~") return errorf("compound: %q must be the terminal segment", segs[i]);
  if (w.selector == 0 && !w.viaLocals && !w.viaPls && (segs[0] == "@" || segs[0] == "." || isAffix(segs[0])))
    for (const std::string& s : segs)
      if (isStoreSegment(s)) return Error("compound: store path requires t:/x:/y:/z:/o: prefix");

  // ---- the root
  Focus focus;
  size_t i = 0;
  const std::string& first = segs[0];
  if (first == "@") {
    if (cs->Len() == 0) return errorf("compound: leading %q requires PropertyRef on context stack", "@");
    if (!asPropertyRef(cs->Peek())) return errorf("compound: leading %q requires PropertyRef, got %T", "@", cs->Peek());
    Value r = cs->Pop();
    PropertyRef* pr = asPropertyRef(r);
    focus = Focus::plain(runGetter(w, pr->Parent, pr->PM));
    i = 1;
  } else if (first == "." || isAffix(first)) {
    if (w.viaLocals || w.viaPls) {
      focus = Focus::of(NewTypeObjPair(localsRecord(w)));
    } else {
      Value recv;
      int64_t depth = 0;
      if (Status s = rootReceiver(*cs, recv, depth); !s) return s;
      focus = Focus::of(NewTypeObjPair(recv));
      // Under an affix the root leaves its stack. The receiver itself is
      // removed, so references lying above it stay in place rather than one
      // of them being dropped in its stead.
      if (first != ".") cs->RemoveAt(depth);
    }
  } else {
    if (w.viaLocals) return Error("compound: l. requires .member or collection affix");
    if (w.viaPls) return Error("compound: pls. requires .member or collection affix");
    if (Status s = runRootWord(w, first, focus); !s) return s;
    i = 1;
  }

  // ---- the segments
  while (i < n) {
    const std::string& s = segs[i];
    if (s == ".") {
      if (i + 1 >= n) return errorf("compound: %q missing member name", ".");
      const std::string& name = segs[i + 1];
      Mode mode = Mode::Continue;
      if (i + 2 >= n) mode = Mode::Last;
      else if (segs[i + 2] == "~") mode = Mode::Ref;
      else if (segs[i + 2] == "@" || segs[i + 2] == "!") mode = Mode::FetchStore;
      else if (segs[i + 2] == "^") mode = Mode::Invoke;
      if (mode == Mode::Ref && i + 3 != n) return errorf("compound: %q must be the terminal segment", "~");
      Focus next;
      if (Status st = dotMember(w, focus.receiver(), name, mode, next); !st) return st;
      if (mode == Mode::Ref) {
        ds.Push(next.v);
        return {};
      }
      focus = std::move(next);
      i += 2;
      continue;
    }
    if (s == "@") {
      PropertyRef* pr = focus.isPair ? nullptr : asPropertyRef(focus.v);
      if (!pr) return errorf("@: focus is %T, want PropertyRef (use .prop~@ or implied read via .prop)", focus.value());
      focus = Focus::plain(runGetter(w, pr->Parent, pr->PM));
      ++i;
      continue;
    }
    if (s == "!") {
      PropertyRef* pr = focus.isPair ? nullptr : asPropertyRef(focus.v);
      if (!pr) return errorf("!: focus is %T, want PropertyRef (use .prop~!)", focus.value());
      PropertyMetadata::invokeSet(pr->PM, w.frame, pr->Parent);
      return {};
    }
    if (s == "^") {
      MethodRef* mr = focus.isPair ? nullptr : asMethodRef(focus.v);
      if (!mr) raisef("^: focus is %T, want MethodRef", focus.value());
      mr->Invoke(w.frame);
      return {};
    }
    if (s == "~") return errorf("compound: %q must immediately follow .<name>", "~");
    if (s == "@()" || s == "@{}") {
      focus = Focus::plain(
          collectionFetch(w, focus.receiver(), s == "@()" ? DispatchKind::GetByOrdinal : DispatchKind::GetByKey));
      ++i;
      continue;
    }
    if (s == "?{}") {
      focus = Focus::plain(collectionQuery(w, focus.receiver()));
      ++i;
      continue;
    }
    if (s == "@[]") {
      focus = Focus::plain(multiFetch(w, focus.receiver()));
      ++i;
      continue;
    }
    if (s == "!()" || s == "!{}" || s == "![]") {
      const int64_t kind = s == "!()"   ? DispatchKind::SetByOrdinal
                           : s == "!{}" ? DispatchKind::SetByKey
                                        : DispatchKind::SetByMultiIndex;
      TypeInvoke(w.frame, &ds, focus.receiver(), kind);
      return {};
    }
    return errorf("compound: unexpected segment %q in member path", s);
  }
  ds.Push(focus.value());
  return {};
}

Status dispatchSimplePrefixedOpInterpret(Parser* /*p*/, Task* task, RunProvider* rp, int64_t selector,
                                         std::string_view name) {
  Word* w;
  if (Status s = findWord(task, rp, name, w); !s) return s;
  if (!requiresStackContext(w)) return errorf("%q does not accept a stack selector prefix", name);
  if (Status s = checkInterpretWordAllowed(task, w); !s) return s;
  return runExecWordWithCS(task, rp, w, selector);
}

Status compileSimplePrefixedOp(Parser* /*p*/, Task* task, RunProvider* rp, CompilerState* st,
                               const CompoundPathValue& cp, std::string_view name) {
  Word* w;
  if (Status s = findWord(task, rp, name, w); !s) return s;
  if (!requiresStackContext(w)) return errorf("%q does not accept a stack selector prefix", name);
  const int64_t sel = cp.stackSelector;
  if (Status s = checkOStackExecAllowed(sel, w); !s) return s;
  if (isImmediate(w)) {
    if (Status s = dispatchExecWord(task, rp, w, false); !s) return s;
  } else {
    const int64_t sels[] = {sel};
    if (Status s = bootstrapEmitWordReference(st, w, sels); !s) return s;
  }
  if (EmittingCT(st)) bootstrapEmitDoCSSelectPrefix(st, 0);
  return {};
}

Status walkCompoundSegments(Parser* p, Task* task, RunProvider* rp, const CompoundPathValue& cp) {
  std::vector<std::string> segs = compoundPathSegments(cp.path);
  const bool prefixed = cp.stackSelector >= 0 && cp.stackSelector < kNumValueStacks;
  if (prefixed) {
    if (segs.empty()) return Error("stack selector requires an operand or compound path");
    if (segs.size() == 1) return dispatchSimplePrefixedOpInterpret(p, task, rp, cp.stackSelector, segs[0]);
  }
  int64_t sel = prefixed ? cp.stackSelector : 0;
  if (!segs.empty())
    if (int64_t s = prefixSelector(segs[0]); s >= 0) {
      sel = s;
      segs.erase(segs.begin());
    }
  RunFrame frame;
  frame.task = task;
  frame.rp = rp;
  CompoundWalker w;
  w.frame = &frame;
  w.selector = sel;
  return walkCompoundPath(w, std::move(segs));
}

Status interpretCompoundToken(Parser* p, Task* task, RunProvider* rp, const Value& value) {
  const CompoundPathValue* cp = asCompoundPath(value);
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
  if (cp->stackSelector >= 0 && cp->stackSelector < kNumValueStacks) {
    std::vector<std::string> segs = compoundPathSegments(cp->path);
    if (segs.empty()) return Error("stack selector requires an operand or compound path");
    if (segs.size() == 1) return compileSimplePrefixedOp(p, task, rp, st, *cp, segs[0]);
  }
  bootstrapEmitCompoundLiteral(st, Value::string(compoundFrozenPathLiteral(*cp)));
  return {};
}

namespace {

// Compiled member paths run over and over (a method call in a loop), so
// each thread keeps the split form of the paths it ran last: one hash and
// one compare instead of splitting and allocating on every run.
struct SplitPath {
  std::string path;
  std::shared_ptr<const std::vector<std::string>> segs;
};
constexpr size_t kSplitPathSlots = 64;
thread_local std::array<SplitPath, kSplitPathSlots> tSplitPaths;

std::shared_ptr<const std::vector<std::string>> splitPathCached(std::string_view path) {
  SplitPath& slot = tSplitPaths[std::hash<std::string_view>{}(path) % kSplitPathSlots];
  if (!slot.segs || slot.path != path) {
    slot.segs = std::make_shared<const std::vector<std::string>>(compoundPathSegments(path));
    slot.path.assign(path);
  }
  return slot.segs;
}

}  // namespace

void handleCompound(RunFrame& f) {
  if (!f.task || !f.rp) return;
  Stack<Value>& ds = f.rp->DataStack;
  if (ds.Len() == 0) return;
  const Value& top = ds.Peek();
  if (!top.isString() || top.asString().empty()) return;
  Value lit = ds.Pop();
  // Held by this run: the walk may run script code that reuses the slot.
  std::shared_ptr<const std::vector<std::string>> segs = splitPathCached(lit.asString());
  CompoundWalker w;
  w.frame = &f;
  std::span<const std::string> rest(*segs);
  if (!rest.empty())
    if (int64_t s = prefixSelector(rest[0]); s >= 0) {
      w.selector = s;
      rest = rest.subspan(1);
    }
  if (Status st = walkCompoundPath(w, rest); !st) raise(st.error());
}

}  // namespace wexel
