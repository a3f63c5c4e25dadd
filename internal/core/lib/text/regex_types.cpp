// The `Regex` language type: properties, class methods and instance methods.
// The search members are modal: their results then `true`, or `false` alone.
#include <utility>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/text/regex.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// Compiles or raises the engine's compile error.
Ref<Regex> compileOrRaise(std::string_view pattern) {
  // Both class searches and new come through here, so a bad pattern raises the engine's own error
  // before a result is pushed. The value is read only after the check, which relies on raise not
  // returning.
  Result<Ref<Regex>> r = NewRegex(pattern);
  if (!r) raise(r.error());
  return std::move(r).value();
}

// Property getters get a bare Value, so it is wrapped in a pair with a null second member and goes
// through the same receiverAs as the instance methods.
Regex* recvOf(const Value& v) { return receiverAs<Regex>(TypeObjPair{v, nullptr}); }

// The flag goes on last, so a script finds true on top and the text beneath it.
void pushModalString(RunFrame* f, std::string_view text) {
  f->ds().Push(Value::string(text));
  f->ds().Push(Value::boolean(true));
}

// An empty result becomes false alone; no empty list is pushed, so a list under true has at least
// one item.
void pushModalStringList(RunFrame* f, std::vector<std::string>&& texts) {
  if (texts.empty()) {
    f->ds().Push(Value::boolean(false));
    return;
  }
  f->ds().Push(Value::object(NewStringListFromSlice(std::move(texts))));
  f->ds().Push(Value::boolean(true));
}

// Shared by the class and the instance find, which keeps their results alike. A match whose start
// equals its end still counts: it pushes an empty string and true.
void pushFind(RunFrame* f, const Regex& re, std::string_view s) {
  auto m = re.FindIndex(s);
  if (!m) {
    f->ds().Push(Value::boolean(false));
    return;
  }
  // substr wants a length, not an end: in "abcdef" a match with start 2 and end 5 gives substr(2,
  // 3), which is "cde".
  pushModalString(f, s.substr(size_t(m->start), size_t(m->end - m->start)));
}

Value regexPattern(const Value& v) { return Value::string(recvOf(v)->Pattern()); }

Value regexNumGroups(const Value& v) { return Value::integer(recvOf(v)->NumGroups()); }

// Each read builds a new list object from the group keys.
Value regexGroupNames(const Value& v) { return Value::object(NewStringListFromSlice(recvOf(v)->GroupKeys())); }

void nativeRegexClassNew(RunFrame* f, const TypeObjPair&) {
  Value pattern = popString(f->ds());
  f->ds().Push(Value::object(compileOrRaise(pattern.asString())));
}

// ( pattern -- Bool ): the pattern does not pass through compileOrRaise; its validity is the one
// value pushed.
void nativeRegexClassIsPatternValidResult(RunFrame* f, const TypeObjPair&) {
  Value pattern = popString(f->ds());
  f->ds().Push(Value::boolean(isRegexPatternValid(pattern.asString())));
}

// ( s pattern -- Bool ): the pattern is on top and is compiled before s is popped, so a compile
// error is raised while s is still on the stack.
void nativeRegexClassMatch(RunFrame* f, const TypeObjPair&) {
  Value pattern = popString(f->ds());
  Ref<Regex> re = compileOrRaise(pattern.asString());
  Value s = popString(f->ds());
  f->ds().Push(Value::boolean(re->Match(s.asString())));
}

// ( s pattern -- text true | false ), with the same order of popping and compiling as the class
// match.
void nativeRegexClassFind(RunFrame* f, const TypeObjPair&) {
  Value pattern = popString(f->ds());
  Ref<Regex> re = compileOrRaise(pattern.asString());
  Value s = popString(f->ds());
  pushFind(f, *re, s.asString());
}

void nativeRegexClassQuoteMeta(RunFrame* f, const TypeObjPair&) {
  Value text = popString(f->ds());
  f->ds().Push(Value::string(regexQuoteMeta(text.asString())));
}

// ( s -- Bool ): the receiver comes from the pair, not from the stack, so only the subject is
// popped.
void nativeRegexMatch(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  Value s = popString(f->ds());
  f->ds().Push(Value::boolean(re->Match(s.asString())));
}

void nativeRegexFind(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  Value s = popString(f->ds());
  pushFind(f, *re, s.asString());
}

// The limit is fixed at -1 here, where findAllN passes the script's own n.
void nativeRegexFindAll(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  Value s = popString(f->ds());
  pushModalStringList(f, re->FindAll(s.asString(), -1));
}

// ( s n -- list true | false ): n is on top, so it must be popped before s.
void nativeRegexFindAllN(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  int64_t n = popInt(f->ds());
  Value s = popString(f->ds());
  pushModalStringList(f, re->FindAll(s.asString(), n));
}

// ( s -- start end true | false ): a match from 2 to 5 leaves 2, 5, true with the flag on top;
// without a match no offsets are pushed.
void nativeRegexFindIndex(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  Value s = popString(f->ds());
  auto m = re->FindIndex(s.asString());
  if (!m) {
    f->ds().Push(Value::boolean(false));
    return;
  }
  f->ds().Push(Value::integer(m->start));
  f->ds().Push(Value::integer(m->end));
  f->ds().Push(Value::boolean(true));
}

// Not modal: the list is pushed without a flag, even if it is empty.
void nativeRegexSplit(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  Value s = popString(f->ds());
  f->ds().Push(Value::object(NewStringListFromSlice(re->Split(s.asString(), -1))));
}

void nativeRegexSplitN(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  int64_t n = popInt(f->ds());
  Value s = popString(f->ds());
  f->ds().Push(Value::object(NewStringListFromSlice(re->Split(s.asString(), n))));
}

// ( s -- object true | false ): obj is used only once ok has been checked.
void nativeRegexMatchObject(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  Value s = popString(f->ds());
  auto [obj, ok] = regexMatchObject(*re, s.asString());
  if (!ok) {
    f->ds().Push(Value::boolean(false));
    return;
  }
  f->ds().Push(Value::object(std::move(obj)));
  f->ds().Push(Value::boolean(true));
}

// ( s repl -- result ): the operands are popped in reverse, then passed with the subject first.
void nativeRegexReplaceAll(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  Value repl = popString(f->ds());
  Value s = popString(f->ds());
  f->ds().Push(Value::string(re->ReplaceAll(s.asString(), repl.asString())));
}

void nativeRegexReplaceAllLiteral(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  Value repl = popString(f->ds());
  Value s = popString(f->ds());
  f->ds().Push(Value::string(re->ReplaceAllLiteral(s.asString(), repl.asString())));
}

// Writes just the pattern, as a JSON string, to the frame's render target; this handler pushes no
// result.
void nativeRegexRenderJson(RunFrame* f, const TypeObjPair& p) {
  Regex* re = receiverAs<Regex>(p);
  renderJsonTarget(f)->WriteString(stringJsonWire(re->Pattern()));
}

constexpr NativeMember kRegexClassMethods[] = {
    {"new", nativeRegexClassNew},
    {"isPatternValid?", nativeRegexClassIsPatternValidResult},
    {"match", nativeRegexClassMatch},
    {"find", nativeRegexClassFind},
    {"quoteMeta", nativeRegexClassQuoteMeta},
};

// match and find are also in the class table with another stack effect: there a pattern lies on
// top of the subject, here the receiver supplies it.
constexpr NativeMember kRegexMethods[] = {
    {"match", nativeRegexMatch},
    {"find", nativeRegexFind},
    {"findAll", nativeRegexFindAll},
    {"findAllN", nativeRegexFindAllN},
    {"findIndex", nativeRegexFindIndex},
    {"split", nativeRegexSplit},
    {"splitN", nativeRegexSplitN},
    {"matchObject", nativeRegexMatchObject},
    {"replaceAll", nativeRegexReplaceAll},
    {"replaceAllLiteral", nativeRegexReplaceAllLiteral},
    {"_renderJson", nativeRegexRenderJson},
};

void registerRegexMembers(Type* t) {
  t->registerProperty("pattern", "String", regexPattern);
  t->registerProperty("numGroups", "Int", regexNumGroups);
  t->registerProperty("groupNames", "StringList", regexGroupNames);

  t->registerNativeClassMethods(kRegexClassMethods);

  t->registerNativeMethods(kRegexMethods);
}

}  // namespace

// The members are added before the type is handed to the registrar, and Regex::languageType is set
// last, to the type that was registered.
void createRegisterRegexType() {
  Type* t = NewRegisteringType(Regex::kHostName, nullZero, MakePointerTypeCheckCoerce<Regex>(Regex::kHostName));
  registerRegexMembers(t);
  GetTypeRegistrar()->RegisterCurrentType(t);
  Regex::languageType = t;
}

void registerRegexTypes() { createRegisterRegexType(); }

}  // namespace wexel
