#include "internal/core/engine/compound_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/compiler.h"
#include "internal/core/engine/compiler_state.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/object_typed.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/token_dispatch.h"
#include "internal/core/engine/type_dispatch.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/member_epoch.h"
#include "internal/core/value/primitive_types.h"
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
  if (Status s = findForTask(task, rp, name, word); !s) return s;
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
    if (!asPropertyRef(cs->Peek())) return labelledMismatchError("compound: leading %q requires PropertyRef, got %T", "@", cs->Peek());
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

// Compiled member paths run over and over (a method call in a loop), so each
// thread keeps the paths it ran last, keyed by their text: the split form,
// and for the common shapes a pre-parsed form with the member found last
// time. A site runs its shape directly while the receiver's type and the
// member epoch are those of the last lookup; anything else (another shape,
// a type value, a member reference on the stack, a property hook whose
// answers may change) takes the general walk, which also produces every
// failure.
enum class Shape : uint8_t {
  Walk,    // the general walk
  Invoke,  // .name^
  Get,     // .name
  Store,   // .name!
  Affix,   // one collection affix on the root (@() !() @{} !{} ?{})
};

// The 16 bytes of a path literal: equal bytes are the same text (an inline
// string holds its bytes; a long one points to a block that the site keeps
// alive, so the same pointer is the same text).
struct RawKey {
  uint64_t lo = 0, hi = 0;
  bool operator==(const RawKey&) const = default;
};
RawKey rawKeyOf(const Value& v) noexcept {
  RawKey k;
  std::memcpy(&k, static_cast<const void*>(&v), sizeof k);
  return k;
}

struct PathSite {
  Value key;  // the literal last seen here (keeps a long text alive)
  RawKey raw;
  std::string path;
  std::shared_ptr<const std::vector<std::string>> segs;
  size_t skip = 0;  // 1 when the path starts with a stack prefix
  int64_t selector = 0;
  Shape shape = Shape::Walk;
  int64_t kind = 0;  // the dispatch kind of an affix
  std::string name;  // the member of .name forms
  // The last lookup: the receiver type and the epoch it held under.
  const Type* typ = nullptr;
  uint64_t epoch = 0;
  const PropertyMetadata* pm = nullptr;
  const MethodMetadata* mm = nullptr;
  // When pm is a record field: its position, and for a store the kinds of
  // value that the property's and the field's check-coerce both return
  // unchanged (kKeepsAny, kKeepsNone or a Kind).
  int64_t field = -1;
  int keepProp = 0, keepField = 0;
};

constexpr int kKeepsAny = 0x100;
constexpr int kKeepsNone = -1;

// The kind of value a type's check-coerce returns as it is, without a
// failure or a conversion; kKeepsNone when that is not known.
int keptKind(const Type* t) {
  if (!t || !t->checkCoerceType) return kKeepsAny;
  using Fn = Value (*)(const Value&);
  const Fn* f = t->checkCoerceType.target<Fn>();
  if (!f) return kKeepsNone;
  if (*f == &checkCoerceAny) return kKeepsAny;
  if (*f == &checkCoerceInt) return int(Kind::Int);
  if (*f == &checkCoerceUint) return int(Kind::Uint);
  if (*f == &checkCoerceFloat) return int(Kind::Float);
  if (*f == &checkCoerceString) return int(Kind::String);
  return kKeepsNone;
}

bool keeps(int keep, const Value& v) noexcept { return keep == kKeepsAny || keep == int(v.kind()); }
constexpr size_t kPathSlots = 64;  // the index below takes the top 6 bits of a hash
thread_local std::array<PathSite, kPathSlots> tPathSites;

bool isPlainName(std::string_view s) noexcept {
  return !s.empty() && s != "." && s != "@" && s != "!" && s != "^" && s != "~" && s != "l" && s != "pls" &&
         !isAffix(s) && prefixSelector(s) < 0;
}

// The shape of a split path (prefix removed). Store forms on the data stack
// are refused by the walk, so they stay with it.
void classify(PathSite& site, std::span<const std::string> segs) {
  site.shape = Shape::Walk;
  const size_t n = segs.size();
  if (n == 1 && isAffix(segs[0]) && segs[0] != "@[]" && segs[0] != "![]") {
    const std::string& a = segs[0];
    const bool store = a[0] == '!';
    if (store && site.selector == 0) return;
    site.kind = a == "@()"   ? DispatchKind::GetByOrdinal
                : a == "!()" ? DispatchKind::SetByOrdinal
                : a == "@{}" ? DispatchKind::GetByKey
                : a == "!{}" ? DispatchKind::SetByKey
                             : DispatchKind::HasByKey;
    site.shape = Shape::Affix;
    return;
  }
  if (n < 2 || n > 3 || segs[0] != "." || !isPlainName(segs[1])) return;
  site.name = segs[1];
  if (n == 2) site.shape = Shape::Get;
  else if (segs[2] == "^") site.shape = Shape::Invoke;
  else if (segs[2] == "!" && site.selector != 0) site.shape = Shape::Store;
}

PathSite& pathSite(const Value& lit) {
  const RawKey raw = rawKeyOf(lit);
  // Multiplicative hash, top bits: every byte of the key reaches them.
  const uint64_t h = ((raw.lo ^ std::rotl(raw.hi, 29)) * 0x9E3779B97F4A7C15ull) ^ raw.hi;
  PathSite& site = tPathSites[(h * 0xC2B2AE3D27D4EB4Full) >> 58];
  if (site.segs && site.raw == raw) return site;
  const std::string_view path = lit.asString();
  if (!site.segs || site.path != path) {
    site = PathSite{};
    auto segs = std::make_shared<const std::vector<std::string>>(compoundPathSegments(path));
    std::span<const std::string> rest(*segs);
    if (!rest.empty())
      if (int64_t s = prefixSelector(rest[0]); s >= 0) {
        site.selector = s;
        site.skip = 1;
        rest = rest.subspan(1);
      }
    classify(site, rest);
    site.segs = std::move(segs);
    site.path.assign(path);
  }
  site.key = lit;
  site.raw = raw;
  return site;
}

// A property hook answers by name at each lookup, so what it answers is
// not kept, unless the hook says its answers last as long as the epoch.
bool hookedChain(const Type* t) noexcept {
  for (; t; t = t->GetParent())
    if (t->propertyMetadataOverride && !t->propertyHookStable) return true;
  return false;
}

// Looks the member up for a new receiver type; false when this call must
// take the walk (the walk then gives the member rule's answer or failure).
bool relookup(PathSite& site, const Type* t, uint64_t epoch) {
  site.typ = nullptr;
  if (hookedChain(t)) return false;
  site.pm = t->GetPropertyMetadata(site.name);
  site.mm = site.pm ? nullptr : t->GetMethodMetadata(site.name);
  site.field = -1;
  const Type* fieldType = nullptr;
  int64_t index = 0;
  if (site.pm && site.pm->restrict == 0 && recordFieldOf(site.pm, index, fieldType)) {
    site.field = index;
    site.keepProp = keptKind(site.pm->type);
    site.keepField = keptKind(fieldType);
  }
  site.typ = t;
  site.epoch = epoch;
  return true;
}

// Runs a site of a direct shape; false (having changed nothing) when the
// walk must run instead. Everything read from the site is copied first: the
// member may run script code that reuses the slot.
bool runSite(RunFrame& f, PathSite& site, CompoundNest* nest) {
  RunProvider* rp = f.rp;
  Stack<Value>* cs = rp->stackBySelector(site.selector);
  if (!cs || cs->Len() == 0) return false;
  const Value& top = cs->Peek();
  if (site.field >= 0 && top.isObject() && top.asObject()->classId() == classIdOf<TypedObject>()) {
    // A record field of the type looked up last: a load or a store of the
    // field, what the property's getter and setter do. A value the
    // check-coerces would convert or refuse takes the setter.
    auto* rec = static_cast<TypedObject*>(top.asObject());
    if (rec->WexelType() == site.typ && site.epoch == memberEpoch()) {
      Stack<Value>& ds = rp->DataStack;
      if (site.shape == Shape::Get) {
        ds.Push(rec->GetFieldByOrdinal(site.field));
        return true;
      }
      if (site.shape == Shape::Store && ds.Len() > 0 && keeps(site.keepProp, ds.Peek()) &&
          keeps(site.keepField, ds.Peek())) {
        rec->SetFieldByOrdinal(site.field, ds.Pop());
        return true;
      }
    }
  }
  if (top.isObject()) {
    const uint32_t id = top.asObject()->classId();
    if (id == classIdOf<Type>() || id == classIdOf<PropertyRef>() || id == classIdOf<MethodRef>()) return false;
  }
  TypeObjPair pair{top, typeOfValue(top)};
  if (site.shape == Shape::Affix) {
    const int64_t kind = site.kind;
    cs->Drop();
    CompoundWalker w;
    w.frame = &f;
    w.selector = site.selector;
    Stack<Value>& ds = rp->DataStack;
    switch (kind) {
      case DispatchKind::GetByOrdinal:
      case DispatchKind::GetByKey: {
        Value v = collectionFetch(w, pair, kind);
        ds.Push(std::move(v));
        return true;
      }
      case DispatchKind::HasByKey: {
        Value v = collectionQuery(w, pair);
        ds.Push(std::move(v));
        return true;
      }
      default:
        TypeInvoke(&f, &ds, pair, kind);
        return true;
    }
  }
  const uint64_t epoch = memberEpoch();
  if (site.typ != pair.Typ || site.epoch != epoch)
    if (!relookup(site, pair.Typ, epoch)) return false;
  switch (site.shape) {
    case Shape::Invoke: {
      const MethodMetadata* mm = site.mm;
      if (!mm) return false;
      checkMemberRestriction(mm->restrict, &f);
      // What the method's call entry does inside a run, minus the trip
      // through the data stack and the cell. A pending forced operation or
      // a data stack without room for the two cells takes the entry itself.
      if (nest && mm->isWexelMethod && !mm->Forgotten() && f.forceOp && !f.forceOp->pending() &&
          f.task && rp->DataStack.Len() + 2 <= rp->DataStack.maxSize()) {
        rp->OStack.Push(pair.Obj);
        nest->nest = true;
        nest->moduleId = mm->wexelModuleID;
        nest->entry = mm->wexelColonCode;
        return true;
      }
      MethodMetadata::invokeCall(mm, &f, pair);
      return true;
    }
    case Shape::Get: {
      const PropertyMetadata* pm = site.pm;
      if (!pm) return false;
      checkMemberRestriction(pm->restrict, &f);
      Stack<Value>& ds = rp->DataStack;
      const int64_t before = ds.Len();
      PropertyMetadata::invokeGet(pm, &f, pair);
      if (ds.Len() <= before) raisef("compound: property %q get left no value on DS", pm->name);
      return true;
    }
    case Shape::Store: {
      const PropertyMetadata* pm = site.pm;
      if (!pm) return false;
      checkMemberRestriction(pm->restrict, &f);
      PropertyMetadata::invokeSet(pm, &f, pair);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void runCompoundLiteral(RunFrame& f, const Value& lit, CompoundNest* nest) {
  PathSite& site = pathSite(lit);
  if (site.shape != Shape::Walk && runSite(f, site, nest)) return;
  // Held by this run: the walk may run script code that reuses the slot.
  std::shared_ptr<const std::vector<std::string>> segs = site.segs;
  CompoundWalker w;
  w.frame = &f;
  w.selector = site.selector;
  std::span<const std::string> rest(*segs);
  rest = rest.subspan(site.skip);
  if (Status st = walkCompoundPath(w, rest); !st) raise(st.error());
}

void handleCompound(RunFrame& f) {
  if (!f.task || !f.rp) return;
  Stack<Value>& ds = f.rp->DataStack;
  if (ds.Len() == 0) return;
  const Value& top = ds.Peek();
  if (!top.isString() || top.asString().empty()) return;
  Value lit = ds.Pop();
  runCompoundLiteral(f, lit);
}

}  // namespace wexel
