#include "internal/core/engine/compound_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/compiled_path.h"
#include "internal/core/engine/code_data_table.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/object_typed.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/type_dispatch.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/invariant.h"
#include "internal/core/value/member_epoch.h"
#include "internal/core/value/object_dynamic.h"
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

// A member of the receiver by the member rule, as a focus.
Status dotMember(const CompoundWalker& w, const TypeObjPair& pair, const std::string& name, Mode mode, Focus& out) {
  Type* typeValue = pair.Obj.objectAs<Type>();
  const bool callable = mode == Mode::Ref || mode == Mode::Invoke;
  const MemberHit hit =
      lookupMember(pair.Typ, typeValue, name, callable ? MemberMode::PathCallable : MemberMode::PathValue);
  if (const PropertyMetadata* pm = hit.pm) {
    checkMemberRestriction(pm->restrict, w.frame);
    if (mode == Mode::Ref || mode == Mode::FetchStore)
      out = Focus::plain(Value::object(makeRef<PropertyRef>(pair, pm)));
    else
      out = Focus::plain(runGetter(w, pair, pm));
    return {};
  }
  if (const MethodMetadata* mm = hit.mm) {
    checkMemberRestriction(mm->restrict, w.frame);
    if (!callable) return errorf("%s: bare .%s requires %q to invoke", pair.Typ->name, name, "^");
    // A reference the path hands out keeps what its maker is refused,
    // wherever it is called; one the path calls at once needs nothing.
    const uint32_t restrict = mode == Mode::Ref ? frameRestrictMask(w.frame) : 0;
    out = Focus::plain(Value::object(makeRef<MethodRef>(pair, mm, restrict)));
    return {};
  }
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

Status findForTask(Task* task, RunProvider* rp, std::string_view name, Word*& out) {
  out = nullptr;
  try {
    out = FindNameInTask(task, rp, name).word;
  } catch (const Fault& f) {
    return f.toError();
  }
  if (!out) return errorf("unknown word %q", name);
  return {};
}

int64_t compoundPrefixSelector(std::string_view s) noexcept { return prefixSelector(s); }

std::vector<std::string> compoundPathSegments(std::string_view path) {
  std::vector<std::string> out;
  size_t b = 0, e = path.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (b < e && space(path[b])) ++b;
  while (e > b && space(path[e - 1])) --e;
  path = path.substr(b, e - b);
  if (path.empty()) return out;
  out.reserve(size_t(std::count(path.begin(), path.end(), ' ')) + 1);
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

// ---------------------------------------------------------------- compiled paths

namespace {

// The kind of value a type's check-coerce returns as it is, without a
// failure or a conversion; kKeepsNone when that is not known.
int16_t keptKind(const Type* t) {
  if (!t || !t->checkCoerceType) return PathMember::kKeepsAny;
  using Fn = Value (*)(const Value&);
  const Fn* f = t->checkCoerceType.target<Fn>();
  if (!f) return PathMember::kKeepsNone;
  if (*f == &checkCoerceAny) return PathMember::kKeepsAny;
  if (*f == &checkCoerceInt) return int16_t(Kind::Int);
  if (*f == &checkCoerceUint) return int16_t(Kind::Uint);
  if (*f == &checkCoerceFloat) return int16_t(Kind::Float);
  if (*f == &checkCoerceString) return int16_t(Kind::String);
  return PathMember::kKeepsNone;
}

bool isPlainName(std::string_view s) noexcept {
  return !s.empty() && s != "." && s != "@" && s != "!" && s != "^" && s != "~" && s != "l" && s != "pls" &&
         !isAffix(s) && prefixSelector(s) < 0;
}

// A property hook answers by name at each lookup, so what it answers is
// not kept, unless the hook says its answers last as long as the epoch.
bool hookedChain(const Type* t) noexcept {
  for (; t; t = t->GetParent())
    if (t->propertyMetadataOverride && !t->propertyHookStable) return true;
  return false;
}

// Looks the member of a .name form up for a new receiver type and keeps
// it; false when this call must take the walk (which then gives the member
// rule's answer or failure).
bool relookup(const CompiledPath& cp, const Type* t, uint64_t epoch, PathMember& m) {
  if (hookedChain(t)) return false;
  const bool invoke = cp.shape() == PathShape::Invoke || cp.shape() == PathShape::RootInvoke;
  const MemberHit hit =
      lookupMember(t, nullptr, cp.name(), invoke ? MemberMode::PathCallable : MemberMode::PathValue);
  m = PathMember{};
  m.typ = t;
  m.pm = hit.pm;
  m.mm = hit.mm;
  m.nestable = CompiledPath::nestable(hit.mm);
  m.dynField = isPlainDynamicField(hit.pm);
  int64_t index = 0;
  const Type* fieldType = nullptr;
  // A field the path reaches directly has no restriction of its own, for
  // reading or for storing.
  if (hit.pm && hit.pm->restrict == 0 && hit.pm->setRestrict == 0 && recordFieldOf(hit.pm, index, fieldType) &&
      index <= INT32_MAX) {
    m.field = int32_t(index);
    m.keepProp = keptKind(hit.pm->type);
    m.keepField = keptKind(fieldType);
    m.keptKinds = PathMember::kindsKept(m.keepProp, m.keepField);
  }
  const_cast<CompiledPath&>(cp).remember(m, epoch);
  return true;
}

// The receiver's type for the direct shapes; null when the walk must run:
// a type value (class members first), or a member reference standing for
// its receiver.
const Type* directReceiverType(const Value& top) {
  if (top.isObject()) {
    const Object* o = top.asObject();
    const uint32_t id = o->classId();
    if (id == classIdOf<TypedObject>()) return static_cast<const TypedObject*>(o)->recordType();
    if (id == classIdOf<Type>() || id == classIdOf<PropertyRef>() || id == classIdOf<MethodRef>()) return nullptr;
  }
  return typeOfValue(top);
}

// Runs a path of a direct shape; false (having changed nothing) when the
// walk must run instead. Nothing of the path is read after a call that may
// run script code: that code may replace the data cell holding the path.
// The value a constant's word pushes (a `const:` word: its body is DoLit d
// Unnest), as the cell's script view; null for any other word.
const Value* constantOf(const Task* task, const Word* w) {
  if (!w || isAxiom(w) || w->colonCode < 0 || w->dtIdx >= 0 || w->subCode >= 0 || requiresStackContext(w))
    return nullptr;
  DictionaryContext* dc = placeOfXT(task, w->XT(), nullptr).dc;
  if (!dc) return nullptr;
  CodeTable* ct = dc->ct();
  DataTable* dt = dc->dt();
  const int64_t e = w->colonCode;
  if (e + 2 >= ct->Len()) return nullptr;
  const int64_t* c = ct->cells() + e;
  if (c[0] != OpDoLit || c[2] != OpUnnest || c[1] < 0 || c[1] >= dt->Len()) return nullptr;
  return &scriptViewOfCell(dt->Read(c[1]));
}

// word.name and word.name^ when the root word is a constant: its value is
// the receiver, as running the word would leave it for the walk, and the
// member is kept as for the stack forms. A language-defined method, any
// other root, a root the task may not use and every failure take the walk.
bool runRootDirect(RunFrame& f, const CompiledPath& cp) {
  Task* task = f.task;
  RunProvider* rp = f.rp;
  Stack<Value>& ds = rp->DataStack;
  // The walk pushes the root's value first: a full stack fails there.
  if (!task || ds.Len() >= ds.maxSize()) return false;
  const Value* root = nullptr;
  try {
    root = constantOf(task, FindNameInTask(task, rp, cp.root()).word);
  } catch (const Fault&) {
    return false;
  }
  if (!root) return false;
  const Value recv = *root;
  const Type* t = directReceiverType(recv);
  if (!t) return false;
  const uint64_t epoch = memberEpoch();
  PathMember m;
  if (!cp.cached(t, epoch, m) && !relookup(cp, t, epoch, m)) return false;
  const TypeObjPair pair{recv, const_cast<Type*>(t)};
  if (cp.shape() == PathShape::RootInvoke) {
    const MethodMetadata* mm = m.mm;
    if (!mm || m.pm || mm->isWexelMethod) return false;
    checkMemberRestriction(mm->restrict, &f);
    MethodMetadata::invokeCall(mm, &f, pair);
    return true;
  }
  const PropertyMetadata* pm = m.pm;
  if (!pm) return false;
  checkMemberRestriction(pm->restrict, &f);
  const int64_t before = ds.Len();
  PropertyMetadata::invokeGet(pm, &f, pair);
  if (ds.Len() <= before) raisef("compound: property %q get left no value on DS", pm->name);
  return true;
}

// l.name, l.name!, pls.name and pls.name!: a field the call's locals hold
// is read or replaced in place; otherwise the member of the record is kept
// as for the stack forms, without the walk's member reference for a store.
// What the walk would refuse takes the walk.
bool runLocalDirect(RunFrame& f, const CompiledPath& cp) {
  Stack<Value>& ds = f.rp->DataStack;
  if (Value* field = findLocalField(cp, *f.rp->Return)) {
    if (cp.shape() == PathShape::LocalGet) {
      ds.Push(*field);
      return true;
    }
    if (ds.Len() > 0) {
      *field = ds.Pop();
      return true;
    }
  }
  CompoundWalker w;
  w.frame = &f;
  (cp.viaPls() ? w.viaPls : w.viaLocals) = true;
  const Value rec = localsRecord(w);
  const Type* t = directReceiverType(rec);
  if (!t) return false;
  const uint64_t epoch = memberEpoch();
  PathMember m;
  if (!cp.cached(t, epoch, m) && !relookup(cp, t, epoch, m)) return false;
  const PropertyMetadata* pm = m.pm;
  if (!pm) return false;
  checkMemberRestriction(pm->restrict, &f);
  const TypeObjPair pair{rec, const_cast<Type*>(t)};
  if (cp.shape() == PathShape::LocalStore) {
    PropertyMetadata::invokeSet(pm, &f, pair);
    return true;
  }
  const int64_t before = ds.Len();
  PropertyMetadata::invokeGet(pm, &f, pair);
  if (ds.Len() <= before) raisef("compound: property %q get left no value on DS", pm->name);
  return true;
}

bool runDirect(RunFrame& f, const CompiledPath& cp, CompoundNest* nest) {
  if (cp.shape() == PathShape::RootGet || cp.shape() == PathShape::RootInvoke) return runRootDirect(f, cp);
  if (cp.shape() == PathShape::LocalGet || cp.shape() == PathShape::LocalStore) return runLocalDirect(f, cp);
  RunProvider* rp = f.rp;
  Stack<Value>* cs = rp->stackBySelector(cp.selector());
  if (!cs || cs->Len() == 0) return false;
  const Value& top = cs->Peek();
  const Type* t = directReceiverType(top);
  if (!t) return false;
  Stack<Value>& ds = rp->DataStack;
  if (cp.shape() == PathShape::Affix) {
    const int64_t kind = cp.affixKind();
    TypeObjPair pair{top, const_cast<Type*>(t)};
    cs->Drop();
    CompoundWalker w;
    w.frame = &f;
    w.selector = cp.selector();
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
  // The owner thread's kept member is read where it lies; others copy it.
  PathMember kept;
  const PathMember* own = cp.ownCached(t, epoch);
  if (!own && !cp.cached(t, epoch, kept) && !relookup(cp, t, epoch, kept)) return false;
  const PathMember& m = own ? *own : kept;
  const PathShape shape = cp.shape();
  if (m.field >= 0 && top.isObject() && top.asObject()->classId() == classIdOf<TypedObject>()) {
    // A record field: a load, or a store of a value that the property's
    // and the field's check-coerces keep as it is (others take the setter,
    // so conversions and refusals are the setter's).
    auto* rec = static_cast<TypedObject*>(top.asObject());
    if (shape == PathShape::Get) {
      ds.Push(rec->GetFieldByOrdinal(m.field));
      return true;
    }
    if (shape == PathShape::Store && ds.Len() > 0 && m.keeps(ds.Peek())) {
      rec->SetFieldByOrdinal(m.field, ds.Pop());
      return true;
    }
  }
  switch (shape) {
    case PathShape::Invoke: {
      const MethodMetadata* mm = m.mm;
      if (!mm) return false;
      checkMemberRestriction(mm->restrict, &f);
      // What the method's call entry does inside a run, minus the trip
      // through the data stack and the cell: the receiver goes on the O
      // stack straight from where it lies. A pending forced operation or a
      // data stack without room for the two cells takes the entry itself.
      if (nest && mm->isWexelMethod && !mm->Forgotten() && f.forceOp && !f.forceOp->pending() && f.task &&
          ds.Len() + 2 <= ds.maxSize()) {
        rp->OStack.Push(top);
        nest->nest = true;
        nest->moduleId = mm->wexelModuleID;
        nest->entry = mm->wexelColonCode;
        return true;
      }
      MethodMetadata::invokeCall(mm, &f, TypeObjPair{top, const_cast<Type*>(t)});
      return true;
    }
    case PathShape::Get: {
      const PropertyMetadata* pm = m.pm;
      if (!pm) return false;
      checkMemberRestriction(pm->restrict, &f);
      const int64_t before = ds.Len();
      PropertyMetadata::invokeGet(pm, &f, TypeObjPair{top, const_cast<Type*>(t)});
      if (ds.Len() <= before) raisef("compound: property %q get left no value on DS", pm->name);
      return true;
    }
    case PathShape::Store: {
      const PropertyMetadata* pm = m.pm;
      if (!pm) return false;
      checkMemberRestriction(pm->restrict, &f);
      PropertyMetadata::invokeSet(pm, &f, TypeObjPair{top, const_cast<Type*>(t)});
      return true;
    }
    default:
      return false;
  }
}

// Paths that reach the walker as text (a literal cell a script rewrote, or
// `handleCompound` on a String) are compiled once per thread and kept by
// their 16 bytes: equal bytes are the same text (an inline string holds its
// bytes; a long one points to a block the slot keeps alive).
struct RawKey {
  uint64_t lo = 0, hi = 0;
  bool operator==(const RawKey&) const = default;
};
RawKey rawKeyOf(const Value& v) noexcept {
  RawKey k;
  std::memcpy(&k, static_cast<const void*>(&v), sizeof k);
  return k;
}

struct TextSite {
  Value key;  // keeps a long text alive
  RawKey raw;
  Ref<CompiledPath> path;
};
constexpr size_t kTextSlots = 64;  // the index below takes the top 6 bits of a hash
thread_local std::array<TextSite, kTextSlots> tTextSites;

Ref<CompiledPath> compiledPathForText(const Value& lit) {
  const RawKey raw = rawKeyOf(lit);
  // Multiplicative hash, top bits: every byte of the key reaches them.
  const uint64_t h = ((raw.lo ^ std::rotl(raw.hi, 29)) * 0x9E3779B97F4A7C15ull) ^ raw.hi;
  TextSite& site = tTextSites[(h * 0xC2B2AE3D27D4EB4Full) >> 58];
  if (!site.path || site.raw != raw) {
    if (!site.path || site.path->text().asString() != lit.asString()) site.path = makeRef<CompiledPath>(lit);
    site.key = lit;
    site.raw = raw;
  }
  return site.path;
}

}  // namespace

CompiledPath::CompiledPath(Value text) : Object(classIdOf<CompiledPath>(), 0), text_(std::move(text)) {
  segs_ = compoundPathSegments(text_.asString());
  std::span<const std::string> rest(segs_);
  if (!rest.empty())
    if (int64_t s = prefixSelector(rest[0]); s >= 0) {
      selector_ = s;
      skip_ = 1;
      rest = rest.subspan(1);
    }
  // The shape. Store forms on the data stack are refused by the walk, so
  // they stay with it.
  const size_t n = rest.size();
  if (n == 1 && isAffix(rest[0]) && rest[0] != "@[]" && rest[0] != "![]") {
    const std::string& a = rest[0];
    if (a[0] == '!' && selector_ == 0) return;
    kind_ = a == "@()"   ? DispatchKind::GetByOrdinal
            : a == "!()" ? DispatchKind::SetByOrdinal
            : a == "@{}" ? DispatchKind::GetByKey
            : a == "!{}" ? DispatchKind::SetByKey
                         : DispatchKind::HasByKey;
    shape_ = PathShape::Affix;
    return;
  }
  if ((n == 3 || n == 4) && selector_ == 0 && (rest[0] == "l" || rest[0] == "pls") && rest[1] == "." &&
      isPlainName(rest[2])) {
    if (n == 4 && rest[3] != "!") return;
    viaPls_ = rest[0] == "pls";
    name_ = rest[2];
    shape_ = n == 3 ? PathShape::LocalGet : PathShape::LocalStore;
    return;
  }
  if ((n == 3 || n == 4) && selector_ == 0 && isPlainName(rest[0]) && rest[1] == "." && isPlainName(rest[2])) {
    if (n == 4 && rest[3] != "^") return;
    root_ = rest[0];
    name_ = rest[2];
    shape_ = n == 3 ? PathShape::RootGet : PathShape::RootInvoke;
    return;
  }
  if (n < 2 || n > 3 || rest[0] != "." || !isPlainName(rest[1])) return;
  name_ = rest[1];
  if (n == 2) shape_ = PathShape::Get;
  else if (rest[2] == "^") shape_ = PathShape::Invoke;
  else if (rest[2] == "!" && selector_ != 0) shape_ = PathShape::Store;
}

bool CompiledPath::nestable(const MethodMetadata* mm) noexcept {
  return mm && mm->isWexelMethod && mm->restrict == 0;
}

void CompiledPath::remember(const PathMember& m, uint64_t epoch) noexcept {
  WEXEL_INVARIANT(m.typ && epoch <= memberEpoch(),
                  "a lookup is kept for its receiver type under the epoch it was made in");
  static std::atomic<uint64_t> nextOwnerTag{1};
  if (tPathOwnerTag == 0) tPathOwnerTag = nextOwnerTag.fetch_add(1, std::memory_order_relaxed);
  uint64_t owner = owner_.load(std::memory_order_relaxed);
  if (owner == kUnowned && owner_.compare_exchange_strong(owner, tPathOwnerTag, std::memory_order_relaxed))
    owner = tPathOwnerTag;
  if (owner == tPathOwnerTag) {
    own_ = m;
    own_.nestable = nestable(m.mm);
    ownEpoch_ = epoch;
  }
  uint32_t s = seq_.load(std::memory_order_relaxed);
  if ((s & 1) != 0 || !seq_.compare_exchange_strong(s, s + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
    return;
  typ_.store(m.typ, std::memory_order_release);
  epoch_.store(epoch, std::memory_order_release);
  pm_.store(m.pm, std::memory_order_release);
  mm_.store(m.mm, std::memory_order_release);
  field_.store(uint64_t(uint32_t(m.field)) | uint64_t(uint16_t(m.keepProp)) << 32 |
                   uint64_t(uint16_t(m.keepField)) << 48,
               std::memory_order_release);
  seq_.store(s + 2, std::memory_order_release);
}

namespace {

void walkCompiledPath(RunFrame& f, const CompiledPath& path) {
  // Held through the walk: it may run script code that replaces the cell.
  Ref<CompiledPath> hold(const_cast<CompiledPath*>(&path));
  CompoundWalker w;
  w.frame = &f;
  w.selector = path.selector();
  if (Status st = walkCompoundPath(w, path.segments()); !st) raise(st.error());
}

}  // namespace

Value* findLocalField(const CompiledPath& cp, ReturnStackType& rs) noexcept {
  ColonFrameMark* frame = rs.top();
  if (cp.viaPls() || !frame) return nullptr;
  Value* loc = frame->localsIfMade();
  DynamicObject* d = loc ? loc->objectAs<DynamicObject>() : nullptr;
  const uint64_t epoch = memberEpoch();
  const PathMember* own = d ? cp.ownCached(DynamicObject::languageType, epoch) : nullptr;
  if (!own || !own->dynField) return nullptr;
  // Records made by the same word mostly hold their fields in the same
  // order: the position kept for the last one is tried first.
  const int64_t kept = cp.keptLocalPosition();
  const auto& items = d->fields().items();
  const int64_t i = uint64_t(kept) < items.size() && items[size_t(kept)].Name == cp.name() ? kept
                                                                                        : d->fields().find(cp.name());
  if (i < 0) return nullptr;
  const_cast<CompiledPath&>(cp).keepLocalField(frame->localsSerial(), d, i, epoch);
  return &d->fields().valueAt(i);
}

void runCompiledPath(RunFrame& f, const CompiledPath& path, CompoundNest* nest) {
  if (path.shape() != PathShape::Walk && runDirect(f, path, nest)) return;
  walkCompiledPath(f, path);
}

void runCompoundLiteral(RunFrame& f, const Value& lit, CompoundNest* nest) {
  Ref<CompiledPath> path = compiledPathForText(lit);
  runCompiledPath(f, *path, nest);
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
