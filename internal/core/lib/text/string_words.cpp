#include "internal/core/lib/text/string_words.h"

#include <utf8proc.h>

#include <cstring>
#include <utility>

#include "internal/core/collections/byte_list.h"
#include "internal/core/collections/typed_lists.h"
#include "internal/core/engine/op_families.h"
#include "internal/core/lib/text/json_scan.h"
#include "internal/core/value/args.h"
#include "internal/core/value/error.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_obj_pair.h"
#include "internal/core/value/utf8.h"

namespace wexel {

// ---------------------------------------------------------------- plain functions

int64_t stringIndexOf(std::string_view s, std::string_view sub) noexcept {
  size_t i = s.find(sub);
  return i == std::string_view::npos ? -1 : int64_t(i);
}

namespace {

// Width of the UTF-8 character at off; an invalid byte is a character of
// width 1.
size_t charWidthAt(std::string_view s, size_t off) noexcept {
  DecodedRune d = decodeRune(s, off);
  return d.width > 0 ? size_t(d.width) : 1;
}

}  // namespace

std::vector<std::string> stringSplit(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      size_t w = charWidthAt(s, i);
      out.emplace_back(s.substr(i, w));
      i += w;
    }
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> stringSplitLines(std::string_view s) {
  if (s.empty()) return {};
  if (s.back() == '\n') s.remove_suffix(1);
  return stringSplit(s, "\n");
}

namespace {

template <class MapFn>
std::string mapRunes(std::string_view s, MapFn map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // ASCII fast path; the mappings agree with the Unicode ones there.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(char(map(c)));
      ++i;
      continue;
    }
    DecodedRune d = decodeRune(s, i);
    size_t w = d.width > 0 ? size_t(d.width) : 1;
    if (d.valid) appendRune(out, map(d.rune));
    else out.append(s.substr(i, w));  // not UTF-8: kept as it is
    i += w;
  }
  return out;
}

}  // namespace

std::string stringToLower(std::string_view s) {
  return mapRunes(s, [](int32_t r) -> int32_t { return utf8proc_tolower(r); });
}

std::string stringToUpper(std::string_view s) {
  // utf8proc maps U+00DF to U+1E9E, which is no simple case mapping of
  // Unicode (sharp s has only the full mapping "SS"): it stays.
  return mapRunes(s, [](int32_t r) -> int32_t { return r == 0xDF ? r : utf8proc_toupper(r); });
}

std::string stringReplaceAll(std::string_view s, std::string_view old, std::string_view repl) {
  std::string out;
  if (old.empty()) {
    checkAllocation("str::sub", s.size() + 1, repl.size(), s.size());
    out.reserve(s.size() + (s.size() + 1) * repl.size());
    out.append(repl);
    for (size_t i = 0; i < s.size();) {
      size_t w = charWidthAt(s, i);
      out.append(s.substr(i, w));
      out.append(repl);
      i += w;
    }
    return out;
  }
  out.reserve(s.size());
  size_t start = 0;
  for (;;) {
    size_t at = s.find(old, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    // A longer replacement grows the text with each match: checked as it goes.
    if (repl.size() > old.size()) checkAllocation("str::sub", out.size(), 1, repl.size() + (s.size() - at));
    out.append(repl);
    start = at + old.size();
  }
  out.append(s.substr(start));
  return out;
}

Value popString(Stack<Value>& ds, const char* word) {
  return popStringLabelled(ds, "str::%s: want String, got %T", word);
}

// ---------------------------------------------------------------- word handlers

namespace {

void pushStringList(Stack<Value>& ds, std::vector<std::string>&& items) {
  ds.Push(Value::object(NewStringListFromSlice(std::move(items))));
}

void runStrLen(Stack<Value>& ds, Task*) {
  Value s = popString(ds, "len");
  ds.Push(Value::integer(int64_t(s.asString().size())));
}

// The trims push the operand itself when nothing is removed, which keeps a
// long string shared instead of copied. t may point into s's own cell (short
// strings live inline), so s is neither moved nor released before t is read.
void pushTrimmed(Stack<Value>& ds, const Value& s, std::string_view t) {
  if (t.size() == s.asString().size()) ds.Push(s);
  else ds.Push(Value::string(t));
}

void runStrTrimStart(Stack<Value>& ds, Task*) {
  Value s = popString(ds, "trimStart");
  std::string_view t = stringTrimStart(s.asString());
  pushTrimmed(ds, s, t);
}

void runStrTrimEnd(Stack<Value>& ds, Task*) {
  Value s = popString(ds, "trimEnd");
  std::string_view t = stringTrimEnd(s.asString());
  pushTrimmed(ds, s, t);
}

void runStrTrim(Stack<Value>& ds, Task*) {
  Value s = popString(ds, "trim");
  std::string_view t = stringTrim(s.asString());
  pushTrimmed(ds, s, t);
}

void runStrCat(Stack<Value>& ds, Task*) {
  Value b = popString(ds, "cat");
  Value a = popString(ds, "cat");
  std::string_view av = a.asString(), bv = b.asString();
  if (bv.empty()) {
    ds.Push(std::move(a));
    return;
  }
  if (av.empty()) {
    ds.Push(std::move(b));
    return;
  }
  checkAllocation("str::cat", av.size(), 1, bv.size());
  std::string ab;
  ab.reserve(av.size() + bv.size());
  ab.append(av).append(bv);
  ds.Push(Value::string(ab));
}

void runStrIsEmpty(Stack<Value>& ds, Task*) {
  Value s = popString(ds, "isEmpty");
  ds.Push(Value::boolean(s.asString().empty()));
}

void runStrStartsWith(Stack<Value>& ds, Task*) {
  Value prefix = popString(ds, "startsWith");
  Value s = popString(ds, "startsWith");
  ds.Push(Value::boolean(s.asString().starts_with(prefix.asString())));
}

void runStrEndsWith(Stack<Value>& ds, Task*) {
  Value suffix = popString(ds, "endsWith");
  Value s = popString(ds, "endsWith");
  ds.Push(Value::boolean(s.asString().ends_with(suffix.asString())));
}

void runStrIndexOf(Stack<Value>& ds, Task*) {
  Value sub = popString(ds, "indexOf");
  Value s = popString(ds, "indexOf");
  ds.Push(Value::integer(stringIndexOf(s.asString(), sub.asString())));
}

void runStrSplit(Stack<Value>& ds, Task*) {
  Value sep = popString(ds, "split");
  Value s = popString(ds, "split");
  pushStringList(ds, stringSplit(s.asString(), sep.asString()));
}

void runStrSplitLines(Stack<Value>& ds, Task*) {
  Value s = popString(ds, "splitLines");
  pushStringList(ds, stringSplitLines(s.asString()));
}

std::string_view joinElementString(const Value& v) {
  if (!v.isString()) raisef("str::join: list item %T is not String", v);
  return v.asString();
}

// Joins the items' strings with sep between consecutive items.
template <class Items, class StringOf>
std::string joinListItems(const Items& items, std::string_view sep, StringOf stringOf) {
  // Checked (and measured) before anything is built.
  uint64_t total = 0;
  for (const auto& e : items) total += stringOf(e).size();
  checkAllocation("str::join", items.empty() ? 0 : items.size() - 1, sep.size(), total);
  std::string out;
  out.reserve(total);
  bool first = true;
  for (const auto& e : items) {
    if (!first) out.append(sep);
    first = false;
    out.append(stringOf(e));
  }
  return out;
}

void runStrJoin(Stack<Value>& ds, Task*) {
  Value sep = popString(ds, "join");
  Value list = ds.Pop();
  std::string out;
  if (auto* any = list.objectAs<AnyList>()) {
    out = joinListItems(any->items(), sep.asString(), joinElementString);
  } else if (auto* strs = list.objectAs<StringList>()) {
    out = joinListItems(strs->items(), sep.asString(), [](const std::string& e) { return std::string_view(e); });
  } else {
    raiseWant("str::join", "List or StringList", list);
  }
  ds.Push(Value::string(out));
}

void runStrLower(Stack<Value>& ds, Task*) {
  Value s = popString(ds, "lower");
  ds.Push(Value::string(stringToLower(s.asString())));
}

void runStrUpper(Stack<Value>& ds, Task*) {
  Value s = popString(ds, "upper");
  ds.Push(Value::string(stringToUpper(s.asString())));
}

void runStrSub(Stack<Value>& ds, Task*) {
  Value repl = popString(ds, "sub");
  Value old = popString(ds, "sub");
  Value s = popString(ds, "sub");
  ds.Push(Value::string(stringReplaceAll(s.asString(), old.asString(), repl.asString())));
}

}  // namespace

void fillStringOps(OpFamilyTables& t) {
#define STR_OP(sub, word, fn) t.strOp[sub] = fn;
#include "internal/core/engine/sub_ops.def"
#undef STR_OP
}

// ---------------------------------------------------------------- String members

namespace {

void nativeAsBytes(RunFrame* f, const TypeObjPair& p) {  // ( -- bytes )
  f->ds().Push(Value::object(NewByteListFromString(checkString(p.Obj))));
}

// ( n -- s' ): str::repeat's body. The length is worked out and checked
// before anything is built, so a repeat past the allocation limit is
// refused at once, whatever its count.
void nativeStringRepeat(RunFrame* f, const TypeObjPair& p) {
  std::string_view s = checkString(p.Obj);
  const int64_t n = popInt(f->ds());
  if (n <= 0 || s.empty()) {
    f->ds().Push(Value::string(""));
    return;
  }
  checkAllocation("str::repeat", uint64_t(n), s.size());
  const size_t total = size_t(n) * s.size();
  // Built in the result's own block by doubling what is already there: a
  // few dozen copies for any count.
  f->ds().Push(Value::stringFilled(total, [&](char* out) {
    std::memcpy(out, s.data(), s.size());
    size_t done = s.size();
    while (done <= total / 2) {
      std::memcpy(out + done, out, done);
      done *= 2;
    }
    std::memcpy(out + done, out, total - done);
  }));
}

constexpr NativeMember kStringMethods[] = {
    {"asBytes", nativeAsBytes},
    {"scanJsonToken", nativeStringScanJsonToken},
    {"_jsonCostRefusal", nativeStringJsonCostRefusal},
    {"_repeat", nativeStringRepeat},
};

}  // namespace

void registerStringMembers(Type* stringType) {
  if (!stringType) raise("registerStringMembers: String type is not registered");
  stringType->registerNativeMethods(kStringMethods);
}

void registerStringWordTypes() { registerStringMembers(gScalarTypes.String); }

}  // namespace wexel
