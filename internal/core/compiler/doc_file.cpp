#include "internal/core/compiler/doc_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/find_scope.h"
#include "internal/core/engine/modules.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/type_words.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/token.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/dangerous_runes.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

constexpr std::string_view kDoc = ":doc";
constexpr std::string_view kDocMember = "(docMember)";
constexpr std::string_view kFindTail[] = {"find", ".setDocFromLastComment^", "drop"};

bool printableAscii(std::string_view s) noexcept {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return true;
}

// Non-ASCII White_Space: the tokenizer skips it after "//" as it skips the
// space, so a comment holding one is left to the tokenizer.
bool unicodeSpace(int32_t r) noexcept {
  return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

// A comment line's bytes read back unchanged by the tokenizer: printable
// ASCII and valid UTF-8 runes that it neither refuses nor counts as space.
bool plainCommentBytes(std::string_view s) noexcept {
  size_t i = 0;
  // Eight bytes at a time while they are all printable ASCII.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    const uint64_t del = x ^ (0x7F * kOnes);
    const uint64_t bad = x | ((x - 0x20 * kOnes) & ~x) | ((del - kOnes) & ~del);
    if (bad & kHigh) break;
  }
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    if (b < 0x80) return false;
    DecodedRune d = decodeRune(s, i);
    if (!d.valid || d.width <= 0 || IsDangerousRune(d.rune) || unicodeSpace(d.rune)) return false;
    i += size_t(d.width);
  }
  return true;
}

std::string_view trimSpaces(std::string_view s) noexcept {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The words of a line split at runs of spaces: at most kMaxWords (an entry
// has four at most), n counting them all.
constexpr size_t kMaxWords = 4;
struct Words {
  std::string_view w[kMaxWords];
  size_t n = 0;
};
Words wordsOf(std::string_view s) noexcept {
  Words out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > b) {
      if (out.n < kMaxWords) out.w[out.n] = s.substr(b, i - b);
      ++out.n;
    }
  }
  return out;
}

// A name that reads as itself: a letter or '_' first, then plain name
// bytes and '#' (`Type#member`, the commonest entry's shape).
bool simpleEntryName(std::string_view w) noexcept {
  if (w.empty() || !((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z') || w[0] == '_')) return false;
  for (char c : w)
    if (c != '#' && !isPlainNameByte(static_cast<unsigned char>(c))) return false;
  return w != "null" && w != "true" && w != "false";
}

// A word that the tokenizer reads as a plain identifier spelled as written.
bool plainIdentifier(std::string_view w) {
  if (simpleEntryName(w)) return true;
  TokenType type = 0;
  Value v;
  if (!classifyWord(w, type, v)) return false;
  return type == TokenIdent && v.isString() && v.asString() == w;
}

// "text" as a quoted string without escapes: its text.
bool quotedPlain(std::string_view w, std::string_view& text) noexcept {
  if (w.size() < 2 || w.front() != '"' || w.back() != '"') return false;
  text = w.substr(1, w.size() - 2);
  return text.find('"') == std::string_view::npos && text.find('\\') == std::string_view::npos;
}

enum class LineShape { Blank, Comment, Entry, Other };

LineShape shapeOf(std::string_view line, DocLine& out) {
  std::string_view t = trimSpaces(line);
  if (t.empty()) return printableAscii(line) ? LineShape::Blank : LineShape::Other;
  if (t.substr(0, 2) == "//") {
    if (!plainCommentBytes(line)) return LineShape::Other;
    // The text runs from the first non-space after "//" to the end of the
    // line, trailing spaces included.
    std::string_view text = line.substr(size_t(t.data() - line.data()) + 2);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    out = DocLine{DocLine::Kind::Comment, text, {}};
    return LineShape::Comment;
  }
  if (!printableAscii(line)) return LineShape::Other;
  const Words ws = wordsOf(t);
  const std::string_view* w = ws.w;
  if (ws.n == 2 && w[0] == kDoc && plainIdentifier(w[1])) {
    out = DocLine{DocLine::Kind::Doc, w[1], {}};
    return LineShape::Entry;
  }
  std::string_view quoted;
  if (ws.n == 3 && w[2] == kDocMember && quotedPlain(w[1], quoted) && plainIdentifier(w[0])) {
    out = DocLine{DocLine::Kind::Member, w[0], quoted};
    return LineShape::Entry;
  }
  if (ws.n == 4 && quotedPlain(w[0], quoted) && w[1] == kFindTail[0] && w[2] == kFindTail[1] &&
      w[3] == kFindTail[2]) {
    out = DocLine{DocLine::Kind::Find, quoted, {}};
    return LineShape::Entry;
  }
  return LineShape::Other;
}

void warn(RunProvider* rp, const std::string& text) {
  if (rp->Stdout) rp->Stdout->WriteString(text);
}

// Where the entries being applied were kept, for the waiting docs' own
// attachment: they find only the words that existed then, and leave a doc
// set since as it is. A compile applies its entries now (all defaults).
struct SetSince {
  const std::unordered_map<const Object*, size_t>* sets = nullptr;
  size_t file = 0;           // the entries' file, counted in the order kept
  int64_t moduleId = 0;      // the compiling context's module
  int64_t wordsThen = -1;    // its dictionary's length then (-1: now)
  bool operator()(const Object* target) const {
    if (!sets) return false;
    auto it = sets->find(target);
    return it != sets->end() && file < it->second;
  }
  bool existedThen(const Word* w) const noexcept {
    return wordsThen < 0 || w->moduleId != moduleId || w->ordIdx < wordsThen;
  }
};

// The word of that name the entries see (a word defined after they were
// kept is not one: they would not have found it at start).
Word* findWord(Task* task, RunProvider* rp, std::string_view name, const SetSince& place) {
  FoundWord fw = FindNameInTask(task, rp, name);
  return fw.ok && fw.word && place.existedThen(fw.word) ? fw.word : nullptr;
}

// The comment taken as the target's doc, unless a later set stays over it.
void giveDoc(std::string& doc, std::string& last, const Object* target, const SetSince& setSince) {
  std::string text = std::exchange(last, std::string());
  if (!setSince(target)) doc = std::move(text);
}

// `:doc Type#member`: the two parts around the first '#' (the second ends
// at a further '#', as str::split leaves it).
void docTypeMember(Task* task, RunProvider* rp, std::string_view name, std::string& last, const SetSince& setSince) {
  const size_t hash = name.find('#');
  std::string_view typeName = name.substr(0, hash);
  std::string_view member = name.substr(hash + 1);
  member = member.substr(0, member.find('#'));
  Word* w = findWord(task, rp, typeName, setSince);
  if (!w) return warn(rp, format("WARNING: :doc typename not found: %s\n", typeName));
  Type* t = typeOfTypeWord(task, w);
  if (!t) return warn(rp, format("WARNING: :doc is not a type name: %s\n", typeName));
  Object* record = memberForDoc(t, member);
  if (!record) return warn(rp, format("WARNING: :doc type:%s member:%s not found.\n", typeName, member));
  std::string text = std::exchange(last, std::string());
  if (!setSince(record)) setMemberDoc(record, std::move(text));
}

// The core library's documentation files waiting to be attached.
struct DeferredDocs {
  std::mutex mu;
  Ref<Task> task;  // the task that compiled the library: its search order
  // The global registrar's types when the first file was kept (sorted): an
  // entry can name only their members.
  std::vector<const Type*> typesThen;
  struct File {
    std::string_view path, text;
    std::string lastComment;
    int64_t wordsThen;  // the task's dictionary's length when the file was kept
  };
  std::vector<File> files;
  // The words and member records whose doc was set while files waited,
  // each with the number of files kept before its last set: the entries of
  // those files must not replace it, the entries of later ones do.
  std::unordered_map<const Object*, size_t> setsSince;
};
DeferredDocs& deferred() {
  static DeferredDocs& d = *new DeferredDocs;  // immortal: read until _Exit
  return d;
}
std::atomic<bool> gDocsWaiting{false};
thread_local bool tAttaching = false;

}  // namespace

// A type registered since (a program's own, a script's) has no member an
// entry could name, so its registration leaves the docs waiting.
void docsBeforeMemberChange(const Type* t) {
  if (!deferredDocsWaiting() || tAttaching) return;
  // typesThen is complete before the docs are marked waiting and never
  // changes after, so it is read without the lock: a thread that registers
  // its own types while another attaches the docs does not wait for it.
  const DeferredDocs& d = deferred();
  if (t && !std::binary_search(d.typesThen.begin(), d.typesThen.end(), t)) return;
  attachDeferredDocsSlow();
}

std::optional<DocFile> readDocFile(std::string_view text) {
  // Most files have no entry at all: a look for the words entries need
  // settles those without reading their lines.
  if (text.find(kDoc) == std::string_view::npos && text.find(kDocMember) == std::string_view::npos &&
      text.find(kFindTail[1]) == std::string_view::npos)
    return std::nullopt;
  // A code file that only names those words (the one defining `:doc`) ends
  // in code: when the last line that is neither blank nor a comment is not
  // an entry, it follows the first entry or there is none, and either way
  // the file is no documentation file. Settled from the end in a few lines.
  for (size_t end = text.size();;) {
    const size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    DocLine l;
    const LineShape shape = shapeOf(text.substr(begin, end - begin), l);
    if (shape == LineShape::Other) return std::nullopt;
    if (shape == LineShape::Entry || nl == std::string_view::npos) break;
    end = nl;
  }
  DocFile out;
  bool entrySeen = false;
  bool preludeIsCode = false;
  std::vector<DocLine> preludeComments;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    DocLine l;
    LineShape shape = shapeOf(line, l);
    if (!entrySeen && shape == LineShape::Entry) {
      entrySeen = true;
      if (preludeIsCode) out.prelude = text.substr(0, pos);
      else out.lines = std::move(preludeComments);
    }
    if (entrySeen) {
      if (shape == LineShape::Other) return std::nullopt;
      if (shape != LineShape::Blank) out.lines.push_back(l);
    } else if (shape == LineShape::Other) {
      preludeIsCode = true;
    } else if (shape == LineShape::Comment) {
      preludeComments.push_back(l);
    }
    pos = end + 1;
  }
  if (!entrySeen) return std::nullopt;
  return out;
}

namespace {

Status applyLines(Task* task, RunProvider* rp, std::span<const DocLine> lines, std::string last,
                  const SetSince& setSince) {
  if (!task || !rp) return Error("applyDocLines: nil Task or RunProvider");
  try {
    WithTaskFindScope(rp, task);
    for (const DocLine& l : lines) {
      switch (l.kind) {
        case DocLine::Kind::Comment:
          last.assign(l.text);
          break;
        case DocLine::Kind::Doc:
          if (Word* w = findWord(task, rp, l.text, setSince)) giveDoc(w->doc, last, w, setSince);
          else if (l.text.find('#') != std::string_view::npos) docTypeMember(task, rp, l.text, last, setSince);
          else warn(rp, format("WARNING :doc word not found: %s\n", l.text));
          break;
        case DocLine::Kind::Find: {
          Word* w = findWord(task, rp, l.text, setSince);
          if (!w) return errorf("find: word not found: %s", l.text);
          giveDoc(w->doc, last, w, setSince);
          break;
        }
        case DocLine::Kind::Member: {
          Word* w = findWord(task, rp, l.text, setSince);
          if (!w) return errorf("unknown word %q", l.text);
          Type* t = typeOfTypeWord(task, w);
          if (!t) return errorf("(docMember): %s is not a type", l.text);
          Object* record = memberForDoc(t, l.member);
          if (!record) {
            warn(rp, format("WARNING: :doc member not found: %s\n", l.member));
          } else {
            std::string text = std::exchange(last, std::string());
            if (!setSince(record)) setMemberDoc(record, std::move(text));
          }
          break;
        }
      }
    }
  } catch (const Fault& f) {
    return f.toError();
  }
  return {};
}

}  // namespace

Status applyDocLines(Task* task, RunProvider* rp, std::span<const DocLine> lines, std::string last) {
  return applyLines(task, rp, lines, std::move(last), SetSince{});
}

bool deferredDocsWaiting() noexcept { return gDocsWaiting.load(std::memory_order_acquire); }

std::string_view docPrelude(std::string_view text) {
  bool code = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    DocLine l;
    const LineShape shape = shapeOf(text.substr(pos, end - pos), l);
    if (shape == LineShape::Entry) return code ? text.substr(0, pos) : std::string_view();
    code = code || shape == LineShape::Other;
    pos = end + 1;
  }
  return {};
}

void deferDocFile(Task* task, std::string_view path, std::string_view text, std::string lastComment) {
  DeferredDocs& d = deferred();
  std::lock_guard lk(d.mu);
  if (!d.task) {
    d.task = Ref<Task>(task);
    if (d.typesThen.empty()) {
      for (Type* t : GetTypeRegistrar()->Types()) d.typesThen.push_back(t);
      std::sort(d.typesThen.begin(), d.typesThen.end());
    }
  } else if (d.task.get() != task) {
    raise("deferDocFile: the library's docs come from one task");
  }
  d.files.push_back({path, text, std::move(lastComment), task->dc->dict()->Len()});
  gDocsWaiting.store(true, std::memory_order_release);
}

void docSetWhileWaiting(const Object* target) {
  if (!deferredDocsWaiting() || tAttaching || !target) return;
  DeferredDocs& d = deferred();
  std::lock_guard lk(d.mu);
  if (gDocsWaiting.load(std::memory_order_acquire)) d.setsSince[target] = d.files.size();
}

void attachDeferredDocsSlow() {
  // The attaching thread itself only reads dictionaries and sets docs; a
  // hook it reaches again must not wait for itself.
  if (tAttaching) return;
  DeferredDocs& d = deferred();
  std::lock_guard lk(d.mu);
  if (!gDocsWaiting.load(std::memory_order_acquire)) return;
  tAttaching = true;
  struct Done {
    DeferredDocs& d;
    ~Done() {
      d.files.clear();
      d.setsSince.clear();
      d.task = nullptr;
      gDocsWaiting.store(false, std::memory_order_release);
      tAttaching = false;
    }
  } done{d};
  std::unique_ptr<RunProvider> rp = NewRunProviderWithLimits(1024, 1024, 256);
  for (size_t i = 0; i < d.files.size(); ++i) {
    const DeferredDocs::File& f = d.files[i];
    std::optional<DocFile> docs = readDocFile(f.text);
    Status st = docs && docs->prelude.empty()
                    ? applyLines(d.task.get(), rp.get(), docs->lines, f.lastComment,
                                 SetSince{d.setsSince.empty() ? nullptr : &d.setsSince, i,
                                          d.task->dc->dict()->moduleId(), f.wordsThen})
                    : Status(Error("not a file of documentation entries only"));
    // The start-up would have failed here; the library as built never does
    // (a test reads every one of its documentation files).
    if (!st) bootstrapWriteREPLError(rp.get(), wrapErrorf(st.error(), "%s: %w", f.path, st.error()));
  }
}

}  // namespace wexel
