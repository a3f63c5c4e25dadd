/*
 * Looks a name up first in the `.env` file of the working directory and then in the process
 * environment, for two script words: one pushes the value, the other writes it into a moniker's
 * text. Each lookup parses the file again through a buffered reader into a fresh map, so nothing
 * is cached between calls. The state that outlives a call is each moniker's text, read and
 * replaced under its own lock. registerEnvTypes ties the words to their types; until it has run, a
 * moniker reports a null language type.
 */
#include "internal/core/session/env_values.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "internal/core/engine/task.h"
#include "internal/core/io/fs/open_path.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/c_text.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

constexpr size_t kMaxDotEnvLine = 65536;  // with its line end

// The result is a view into `s`, so the text behind it must outlive it. Text of whitespace alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Expects a trimmed line: an indented "#" counts as a comment only because the caller trims first.
bool skipped(std::string_view line) {
  return line.empty() || line.starts_with("#") || line.starts_with("//");
}

// Reads the file a byte at a time through a buffer. The file may be
// anything with that name, a named pipe too: it is opened without waiting
// for a writer, a read that would wait polls instead, and a break of the
// run (BreakScope) ends the reading like the end of the file.
class DotEnvReader {
 public:
  explicit DotEnvReader(const std::string& path) {
    if (Result<OpenedPath> opened = openPath(path, PathAccess::Read, OtherFiles::Wait)) fd_ = opened.value().fd;
  }
  ~DotEnvReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  DotEnvReader(const DotEnvReader&) = delete;
  DotEnvReader& operator=(const DotEnvReader&) = delete;
  bool opened() const noexcept { return fd_ >= 0; }

  int get() {
    if (pos_ == len_ && !fill()) return EOF;
    // The cast keeps byte 0xFF as 255, distinct from EOF, which is negative.
    return static_cast<unsigned char>(buf_[pos_++]);
  }

 private:
  // Called only when the buffer is used up, since it overwrites it. End of file, a break and a
  // read error all give false, so the caller cannot tell them apart.
  bool fill() {
    for (;;) {
      if (BreakScope::requested()) return false;
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n > 0) {
        pos_ = 0;
        len_ = size_t(n);
        return true;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (waitForDescriptor(fd_, POLLIN) == FdWait::Broken) return false;
    }
  }

  int fd_ = -1;
  char buf_[4096];
  // Bytes from pos_ up to len_ are still unread; equal values mean an empty buffer, so the first
  // get() reads.
  size_t pos_ = 0, len_ = 0;
};

}  // namespace

std::string Moniker::Value() const {
  std::lock_guard lk(mu_);
  return value_;
}

void Moniker::Substitute(std::string_view name, std::string_view replacement) {
  std::string pattern = "$" + std::string(name);
  std::lock_guard lk(mu_);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = value_.find(pattern, pos);
    if (at == std::string::npos) break;
    out.append(value_, pos, at - pos);
    out.append(replacement);
    // The search goes on behind the match in the old text, so a replacement is never searched
    // itself: "$A/$A" with A replaced by "$A1" gives "$A1/$A1" and ends.
    pos = at + pattern.size();
  }
  out.append(value_, pos, std::string::npos);
  value_ = std::move(out);
}

std::string MonikerValue(const Moniker* m) { return m ? m->Value() : std::string(); }

std::map<std::string, std::string> parseDotEnvFile(const std::string& path) {
  std::map<std::string, std::string> out;
  DotEnvReader f(path);
  if (!f.opened()) return out;
  std::string raw;
  for (;;) {
    raw.clear();
    int c;
    bool sawEnd = false;
    while ((c = f.get()) != EOF) {
      if (c == '\n') {
        sawEnd = true;
        break;
      }
      raw.push_back(char(c));
      // A line may hold 65535 bytes before its newline; one more ends the reading, and the entries
      // of earlier lines stand.
      if (raw.size() + 1 > kMaxDotEnvLine) return out;  // the line cannot fit with its end
    }
    // A last line without a newline still has text in `raw` and is parsed below; the check after
    // the insertion then ends the loop.
    if (!sawEnd && raw.empty()) return out;  // end of file (or a read error)
    std::string_view line(raw);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (skipped(line)) continue;
    if (line.size() >= 7 && line.starts_with("export ")) {
      line = trim(line.substr(7));
      if (skipped(line)) continue;
    }
    // The first "=" splits the line, so "A=b=c" gives key "A" and value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    std::string_view value = trim(line.substr(eq + 1));
    // The length check keeps a lone quote from counting as both ends. Trimming came before, so
    // blanks inside the quotes stay.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The first repeated key ends the reading: the map read so far stands.
    if (out.count(std::string(key))) return out;
    // Key and value are views into `raw`, which the next round clears, so the map gets copies.
    out.emplace(std::string(key), std::string(value));
    if (!sawEnd) return out;
  }
}

std::pair<std::string, bool> envLookup(const std::string& name) {
  std::map<std::string, std::string> m = parseDotEnvFile(".env");
  // An entry with an empty value counts as found and hides a process variable of the same name.
  if (auto it = m.find(name); it != m.end()) return {it->second, true};
  if (const char* v = std::getenv(name.c_str())) return {v, true};
  return {"", false};
}

std::string dsnFromStackCell(const wexel::Value& v) {
  if (v.isString()) return std::string(v.asString());
  if (v.isObject())
    if (const Moniker* m = v.objectAs<Moniker>()) return MonikerValue(m);
  raiseLabelledMismatch("DbProvider.new: dsn must be String or Moniker, got %T", v);
}

namespace {

// ( name -- value true | false )
void nativeEnvGet(RunFrame* f, const TypeObjPair&) {
  Stack<wexel::Value>& ds = f->ds();
  std::string name = popText(ds);
  requireCText("Env.get", name);
  auto [value, found] = envLookup(name);
  if (found) ds.Push(wexel::Value::string(value));
  ds.Push(wexel::Value::boolean(found));
}

// ( moniker name -- found ): both operands are checked where they lie.
void nativeEnvSubMoniker(RunFrame* f, const TypeObjPair&) {
  Stack<wexel::Value>& ds = f->ds();
  checkString(ds.AddrAt(0));
  const wexel::Value& mv = ds.AddrAt(1);
  Moniker* m = mv.objectAs<Moniker>();
  if (!m) raiseTypeMismatch("*Moniker", mv);
  // Dropping the stack cell below may release the last other reference, so this one keeps the
  // moniker alive until the substitution is done.
  Ref<Moniker> keep(m);
  std::string n = popText(ds);
  ds.Drop();
  requireCText("Env.subMoniker", n);
  auto [value, found] = envLookup(n);
  // A name found nowhere leaves the moniker's text as it was.
  if (found) keep->Substitute(n, value);
  ds.Push(wexel::Value::boolean(found));
}

// Both words read through envLookup, so both carry SR::Environment; making a moniker reads nothing
// from there and carries no such mark.
constexpr NativeMember kEnvClassMethods[] = {
    {"get", nativeEnvGet, SR::Environment},
    {"subMoniker", nativeEnvSubMoniker, SR::Environment},
};

void nativeMonikerNew(RunFrame* f, const TypeObjPair&) {  // ( text -- moniker )
  Stack<wexel::Value>& ds = f->ds();
  ds.Push(wexel::Value::object(makeRef<Moniker>(popText(ds))));
}

constexpr NativeMember kMonikerClassMethods[] = {{"new", nativeMonikerNew}};

}  // namespace

void registerEnvTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  // The coercion of "Env" refuses whatever value it is given: the type serves only its class
  // methods.
  Type* env = NewRegisteringType("Env", nullZero, [](const wexel::Value& v) -> wexel::Value {
    raiseClassOnlyRefusal("Env", v);
  });
  env->registerNativeClassMethods(kEnvClassMethods);
  reg->RegisterCurrentType(env);

  Type* mon = NewRegisteringType(Moniker::kHostName, nullZero, MakePointerTypeCheckCoerce<Moniker>(Moniker::kHostName));
  mon->registerNativeClassMethods(kMonikerClassMethods);
  reg->RegisterCurrentType(mon);
  Moniker::languageType = mon;
}

}  // namespace wexel
