/*
 * Parses the JSON of module descriptions, replacement maps and project files into plain structs.
 * Each reader gives readObject a callback that picks values out of the parsed object through the
 * field helpers. A value of the wrong type throws from inside that callback, and readObject turns
 * the throw into the Error of the returned Result. The parsed document lives only as long as the
 * readObject call, so callbacks copy out what they keep.
 */
#include "internal/core/session/module_json.h"

#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>

#include "internal/core/text/json_nesting.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// Ordered, so that "later key counts" and case-folded matches follow the
// file's order.
using Json = nlohmann::ordered_json;

// Carries a wrong-type message from the field helpers up to readObject. It does not derive from
// std::exception, so a helper called outside a readObject callback would let it escape handlers
// for that type.
struct ShapeError {
  std::string message;
};

// Compares byte by byte, so a letter of several bytes is not folded as one character. The casts
// matter: tolower is undefined for a negative char.
bool equalFold(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The three number forms of the library share one word, since messages need not tell 1 from 1.5.
const char* jsonKind(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

// For a "name" holding 3 the message reads: field "name": expected string, got number.
[[noreturn]] void wrongType(std::string_view key, const char* want, const Json& got) {
  throw ShapeError{format("field %q: expected %s, got %s", key, want, jsonKind(got))};
}

// The value for a record key: an exact key wins, else the last key equal
// to it without regard to case. Null when absent.
const Json* field(const Json& obj, std::string_view key) {
  // With the keys "Name" and "NAME", a lookup of "name" gives the value of "NAME", the later one;
  // a key "name" anywhere in the object beats both. The result points into obj.
  const Json* exact = nullptr;
  const Json* folded = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == key) exact = &it.value();
    else if (equalFold(it.key(), key)) folded = &it.value();
  }
  return exact ? exact : folded;
}

// An absent key, a null and "" all come back as "", so callers cannot tell them apart.
std::string stringField(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v || v->is_null()) return "";
  if (!v->is_string()) wrongType(key, "string", *v);
  return v->get<std::string>();
}

// The pointer is into the parsed document and must not outlive the callback. An empty array gives
// a non-null pointer, unlike an absent one.
const Json* arrayField(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_array()) wrongType(key, "array", *v);
  return v;
}

std::vector<std::string> stringArrayField(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  const Json* a = arrayField(obj, key);
  if (!a) return out;
  for (const Json& e : *a) {
    // A null element keeps its place as an empty string: ["a", null] gives two entries.
    if (e.is_null()) out.emplace_back();
    else if (!e.is_string()) wrongType(key, "array of strings", e);
    else out.push_back(e.get<std::string>());
  }
  return out;
}

// Parses one JSON object; fails for malformed text, text nested deeper than
// json::parse takes (before the parse: the parsed value is copied and
// rendered by recursion), and other top-level values.
template <class F>
auto readObject(std::string_view text, F&& fill) -> Result<decltype(fill(std::declval<const Json&>()))> {
  if (std::string deep = jsonNestingRefusal(text); !deep.empty()) return Error(std::move(deep));
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
  // Empty text never gets this far; valid JSON such as [] or 5 does, and is refused here.
  if (!j.is_object()) return errorf("expected a JSON object, got %s", jsonKind(j));
  try {
    return fill(j);
  } catch (const ShapeError& e) {
    return Error(e.message);
  }
}

std::string trimmed(const std::string& s) { return std::string(trimModuleText(s)); }

}  // namespace

// Changes the first byte only; the emptiness check keeps s[0] from being written on an empty
// string.
std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Takes the errno value as an argument, so the caller must save it before another call can
// overwrite it.
Error modulePathError(std::string_view op, std::string_view path, int e) {
  return errorf("%s %s: %s", op, path, lowerFirst(std::strerror(e)));
}

// Missing fields are no failure: a description without "name" reads well and has an empty name.
// The "files" entries are not trimmed here.
Result<ModuleManifestWire> readModuleManifestJson(std::string_view text) {
  return readObject(text, [](const Json& j) {
    ModuleManifestWire m;
    m.name = trimmed(stringField(j, "name"));
    m.description = stringField(j, "description");
    m.wexel = trimmed(stringField(j, "wexel"));
    m.version = trimmed(stringField(j, "version"));
    if (const Json* r = arrayField(j, "requires")) m.requiresCount = r->size();
    m.files = stringArrayField(j, "files");
    return m;
  });
}

// Keys are data here, not field names, so they are neither trimmed nor folded, and two that differ
// only in case both stay. Null entries are skipped.
Result<std::vector<std::pair<std::string, std::string>>> readReplacesJson(std::string_view text) {
  return readObject(text, [](const Json& j) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
      const Json& v = it.value();
      if (v.is_null()) continue;
      if (!v.is_string()) wrongType(it.key(), "string", v);
      out.emplace_back(it.key(), v.get<std::string>());
    }
    return out;
  });
}

Result<ProjectManifestWire> readProjectManifestJson(std::string_view text) {
  return readObject(text, [](const Json& j) {
    ProjectManifestWire p;
    p.name = trimmed(stringField(j, "name"));
    p.description = stringField(j, "description");
    p.wexel = trimmed(stringField(j, "wexel"));
    p.version = trimmed(stringField(j, "version"));
    // Entries go back to text unchecked. An entry 5 is kept as "5" and fails only when
    // parseProjectRequire reads it.
    if (const Json* r = arrayField(j, "requires"))
      for (const Json& e : *r) p.requiresList.push_back(e.dump());
    p.files = stringArrayField(j, "files");
    return p;
  });
}

Result<ProjectRequireWire> parseProjectRequire(std::string_view entryJson) {
  return readObject(entryJson, [](const Json& j) {
    ProjectRequireWire r;
    r.name = trimmed(stringField(j, "name"));
    r.version = trimmed(stringField(j, "version"));
    r.prefix = trimmed(stringField(j, "prefix"));
    return r;
  });
}

}  // namespace wexel
