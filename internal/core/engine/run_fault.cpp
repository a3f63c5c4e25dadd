/*
 * Turns a failing run into a RunFault and renders it as text. Capturing formats the return stack
 * and the six value stacks into lines at once, so a report can be written after the stacks have
 * changed. Return-stack entries get their names by looking a code index up in a list of body
 * starts, with special ranges for the boot code. Writing a report prints and flushes it first,
 * then passes the fault to a process-wide hook whose pointer is guarded by a mutex.
 */
#include "internal/core/engine/run_fault.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/compiler_hooks.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

// Caps the value stacks only; the return stack is captured whole.
constexpr int64_t kSnapshotDepth = 16;
constexpr size_t kElideRunes = 40;

std::mutex gHookMu;
std::function<void(const RunFaultPtr&)>* gHook = nullptr;  // immortal once set
// The hooks replaced since, kept (and reachable) for good.
std::vector<std::function<void(const RunFaultPtr&)>*>* gRetiredHooks = nullptr;

// Where the boot code ends in the core code table; the cells from 7 below
// it belong to the prompt's own code ("repl"), the cells after it up to the
// first colon word to the warm boot.
int64_t gBootCodeEnd = 0;

// Counts runes rather than bytes, so the cut cannot split a multi-byte character: 40 runes are
// quoted whole, 41 give the first 40 and an ellipsis.
std::string elidedString(std::string_view s) {
  if (s.empty()) return "\"\"";
  size_t n = runeCount(s);
  if (n <= kElideRunes) return quote(s);
  size_t i = 0;
  for (size_t k = 0; k < kElideRunes; ++k) i += size_t(decodeRune(s, i).width);
  return "\"" + std::string(s.substr(0, i)) + "\xE2\x80\xA6\"";
}

std::vector<std::string> valueStackLines(const Stack<Value>& st) {
  std::vector<std::string> out;
  int64_t n = st.Len();
  for (int64_t pos = n - 1; pos >= 0 && pos >= n - kSnapshotDepth; --pos)
    out.push_back(format("%d: %s", pos, FormatErrorCell(st.Get(pos))));
  return out;
}

// "a:b" becomes "a"; a name that starts with a colon is kept whole, since cutting it would leave
// nothing.
std::string shorten(std::string_view s) {
  size_t c = s.find(':');
  if (c != std::string_view::npos && c != 0) return std::string(s.substr(0, c));
  return std::string(s);
}

std::string contextLabel(const DictionaryContext* c) {
  if (!c) return "?";
  if (Module* m = Modules::Get().moduleByID(c->moduleId())) {
    if (!m->prefix.empty()) return m->prefix;
    if (!m->name.empty()) return shorten(m->name);
  }
  if (!c->name().empty()) return shorten(c->name());
  return format("mod%d", c->moduleId());
}

bool isCoreContext(const DictionaryContext* c) { return c->name() == "global" || c->moduleId() == 1; }

// The colon words and language-defined methods of one context, in the
// order their bodies start (equal starts in dictionary order, methods
// after words). A method's body is no dictionary word: it is named
// Type#name (Type##name for a class method). A snapshot names every
// return-stack entry, hundreds of them in a deep nesting, so each
// context's list is made once per snapshot, not once per entry.
class BodyIndex {
 public:
  struct Body {
    int64_t at;
    std::string name;
  };

  // The reference holds until a call for another context, which may grow made_ and move its
  // elements.
  const std::vector<Body>& of(const DictionaryContext* c) {
    for (const auto& [ctx, bodies] : made_)
      if (ctx == c) return bodies;
    std::vector<Body> bodies;
    const bool core = isCoreContext(c);
    Dictionary* d = c->dict();
    for (int64_t k = 0; k < d->Len(); ++k) {
      const Word* w = d->GetByOrdinal(k);
      if (!w || isAxiom(w) || w->colonCode < (core ? 7 : 0)) continue;
      // Left out so that the first entry is the first ordinary body; containingColonWord takes its
      // start as the end of the warm boot.
      if (w->name == "ColdBoot" || w->name == "WarmBoot") continue;
      bodies.push_back({w->colonCode, w->name});
    }
    if (const TypeRegistrar* tr = c->tr()) {
      for (const Type* t : tr->Types()) {
        auto add = [&](const MethodTable* table, const char* sep) {
          if (!table) return;
          // A method compiled in another module has an index into that module's code table, which
          // would name the wrong cells here.
          for (const auto& m : table->items())
            if (m.Value && m.Value->isWexelMethod && m.Value->wexelModuleID == c->moduleId())
              bodies.push_back({m.Value->wexelColonCode, t->name + sep + m.Name});
        };
        add(t->methodMetadata, "#");
        add(t->classMethodMetadata, "##");
      }
    }
    // The lookup steps back from the first later start, so among equal starts the entry added last
    // gives the name.
    std::stable_sort(bodies.begin(), bodies.end(), [](const Body& a, const Body& b) { return a.at < b.at; });
    return made_.emplace_back(c, std::move(bodies)).second;
  }

 private:
  std::vector<std::pair<const DictionaryContext*, std::vector<Body>>> made_;
};

// The colon word or method whose body holds index i (below the code
// table's length), or "": the last one to start at or before i.
std::string containingColonWord(BodyIndex& index, const DictionaryContext* c, int64_t i) {
  bool core = isCoreContext(c);
  // With gBootCodeEnd at 100, indexes 93 to 99 are "repl". While it is 0, neither boot range
  // applies.
  if (core && gBootCodeEnd > 0 && i >= gBootCodeEnd - 7 && i < gBootCodeEnd) return "repl";
  const std::vector<BodyIndex::Body>& bodies = index.of(c);
  if (core && gBootCodeEnd > 0 && i >= gBootCodeEnd && (bodies.empty() || i < bodies.front().at))
    return "WarmBoot";
  // With starts 10, 25 and 40, index 30 finds 40 and steps back to 25; index 5 finds the first
  // body, so nothing holds it.
  auto after = std::upper_bound(bodies.begin(), bodies.end(), i,
                                [](int64_t at, const BodyIndex::Body& b) { return at < b.at; });
  return after == bodies.begin() ? std::string() : std::prev(after)->name;
}

std::string wordLabel(BodyIndex& index, const DictionaryContext* c, int64_t i, int64_t op) {
  std::string w = containingColonWord(index, c, i);
  if (!w.empty()) return w;
  // These opcodes yield a bare position instead of a name. Caller frames are passed with opcode 0,
  // so a caller outside every known body ends here too.
  if (op == 0 || op == 1 || op == 111 || op == 197) return format("<ct:%d>", i);
  Dictionary* d = c->dict();
  for (int64_t k = 0; k < d->Len(); ++k) {
    const Word* x = d->GetByOrdinal(k);
    if (x && isAxiom(x) && x->opCode == op) return x->name;
  }
  return OpCodeName(op);
}

// The checks run from missing context to index out of range, because wordLabel uses the dictionary
// unchecked and expects an index inside the code table.
std::string entryText(BodyIndex& index, const char* verb, const DictionaryContext* c, int64_t i, int64_t op) {
  if (!c || !c->dict() || !c->ct()) return format("%s <ct:%d>", verb, i);
  int64_t len = c->ct()->Len();
  if (i < 0 || i >= len) return format("%s <%s ct:%d len:%d>", verb, contextLabel(c), i, len);
  return format("%s %s (%s ct:%d)", verb, wordLabel(index, c, i, op), contextLabel(c), i);
}

std::vector<std::string> returnStackLines(RunProvider* rp, const DictionaryContext* execDC, int64_t ip, int64_t op) {
  BodyIndex index;
  std::vector<std::string> out;
  out.push_back("*: " + entryText(index, "at", execDC, ip, op));
  if (!rp->Return) return out;
  ReturnStackType& rs = *rp->Return;
  const DictionaryContext* ctx = execDC;
  for (int64_t d = 0; d < rs.Len(); ++d) {
    ColonFrameMark& f = rs.At(d);
    // A frame without a context of its own belongs to the one last seen nearer the top, so ctx
    // carries over between iterations.
    if (f.lastDC) ctx = f.lastDC;
    // Numbers count down to 0 at the outermost frame: with three frames, the innermost is 2.
    out.push_back(format("%d: %s", rs.Len() - 1 - d, entryText(index, "in", ctx, f.lastIP, 0)));
  }
  return out;
}

// Needs a non-null rp; both callers test it first.
void fillStacks(RunFault& f, RunProvider* rp, const DictionaryContext* execDC, int64_t ip, int64_t op) {
  f.ReturnStack = returnStackLines(rp, execDC, ip, op);
  f.DataStack = valueStackLines(rp->DataStack);
  f.TempStack = valueStackLines(rp->TempStack);
  f.XStack = valueStackLines(rp->XStack);
  f.YStack = valueStackLines(rp->YStack);
  f.ZStack = valueStackLines(rp->ZStack);
  f.OStack = valueStackLines(rp->OStack);
}

// Ten lines are shown whole. Sixteen become the first eight, "..." and the last two, so a value
// stack of 20 shows 19 to 12, then 5 and 4. Lines are taken by value because the shortened list
// replaces them.
void appendSection(std::string& out, const std::string& heading, std::vector<std::string> lines, bool valueStack) {
  if (lines.size() > 10) {
    std::vector<std::string> s(lines.begin(), lines.begin() + 8);
    s.push_back("...");
    s.push_back(lines[lines.size() - 2]);
    s.push_back(lines[lines.size() - 1]);
    lines = std::move(s);
  }
  if (valueStack && lines.empty()) lines.push_back("(empty)");
  out += heading;
  out += "\n";
  for (const std::string& l : lines) {
    out += "  ";
    out += l;
    out += "\n";
  }
}

std::string reportBody(const RunFault& f, const char* legend) {
  std::string out;
  appendSection(out, std::string("Return Stack (tos first, ") + legend + "):", f.ReturnStack, false);
  appendSection(out, "Data Stack (tos first):", f.DataStack, true);
  appendSection(out, "Temp Stack (tos first):", f.TempStack, true);
  appendSection(out, "X Stack (tos first):", f.XStack, true);
  appendSection(out, "Y Stack (tos first):", f.YStack, true);
  appendSection(out, "Z Stack (tos first):", f.ZStack, true);
  appendSection(out, "O Stack (tos first):", f.OStack, true);
  return out;
}

}  // namespace

void setBootCodeEnd(int64_t end) noexcept { gBootCodeEnd = end; }

std::string FormatErrorCell(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "nil";
    case Kind::String: return elidedString(v.asString());
    case Kind::Object:
      // The generic list shows its length (its natural text is just "List").
      if (const AnyList* l = v.objectAs<AnyList>()) return format("List(len=%d)", l->Len());
      return formatNaturalString(v);
    default: return formatNaturalString(v);
  }
}

// A null task leaves the name and compile flags at their defaults, and a null rp leaves the stack
// lines empty.
RunFaultPtr captureRunFault(Task* task, RunProvider* rp, const Error& raised, int64_t lastOp, int64_t ip,
                            DictionaryContext* execDC) {
  auto f = std::make_shared<RunFault>();
  f->Message = raised.message();
  f->LastOp = lastOp;
  f->IP = ip;
  if (task) {
    f->TaskName = task->name;
    // The hook is optional, and its one answer sets both flags.
    if (task->dc && task->compilerState && compilerHooks().compiling) {
      bool compiling = compilerHooks().compiling(task->compilerState.get());
      f->Defining = f->EmittingCT = compiling;
    }
  }
  if (rp) fillStacks(*f, rp, execDC, ip, lastOp);
  return f;
}

std::string FormatRunFaultReport(const RunFault* f) {
  if (!f) return "";
  std::string body = reportBody(*f, "* = fault site");
  if (!f->TaskName.empty()) return format("Fatal Error: [%s] %s\n", f->TaskName, f->Message) + body;
  return format("Fatal Error: %s\n", f->Message) + body;
}

// Goes through a temporary fault to share the layout of fault reports, without the "Fatal Error"
// line.
std::string FormatStackSnapshotReport(RunProvider* rp, DictionaryContext* execDC, int64_t ip, int64_t op) {
  RunFault f;
  if (rp) fillStacks(f, rp, execDC, ip, op);
  return reportBody(f, "* = current");
}

// The hook is called even when there is no provider or output to print to.
void WriteRunFaultReport(RunProvider* rp, const RunFaultPtr& f) {
  if (!f) return;
  if (rp && rp->Stdout) {
    rp->Stdout->WriteString(FormatRunFaultReport(f.get()));
    if (rp->StdoutObj.isObject()) {
      if (Flushable* fl = rp->StdoutObj.asObject()->asFlushable()) fl->Flush();
    }
  }
  std::function<void(const RunFaultPtr&)>* hook;
  {
    std::lock_guard<std::mutex> lk(gHookMu);
    // Only the pointer is copied under the lock. The call happens outside it, so a hook may itself
    // call setRunFaultHook without deadlocking.
    hook = gHook;
  }
  if (hook && *hook) (*hook)(f);
}

// Passing an empty function switches the hook off: the pointer is then non-null, but
// WriteRunFaultReport also tests the function behind it.
void setRunFaultHook(std::function<void(const RunFaultPtr&)> hook) {
  std::lock_guard<std::mutex> lk(gHookMu);
  // Hooks are few, set as a front-end's user interface starts and ends;
  // the old one stays alive for a caller that may still be running it.
  if (gHook) {
    if (!gRetiredHooks) gRetiredHooks = new std::vector<std::function<void(const RunFaultPtr&)>*>;
    gRetiredHooks->push_back(gHook);
  }
  gHook = new std::function<void(const RunFaultPtr&)>(std::move(hook));
}

}  // namespace wexel
