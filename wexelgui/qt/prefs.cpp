#include "wexelgui/qt/prefs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "wexelgui/qt/app.h"

namespace wexel::lumo {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The file holds {"key": {"type": "int", "value": 5}, ...}: the tag keeps
// each kind exact (2.0 stays a Float, an empty list keeps its kind).
// Floats that JSON has no number for are written as the strings "NaN",
// "+Inf" and "-Inf".
json floatToJson(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return v;
}

double floatFromJson(const json& j) {
  if (j.is_number()) return j.get<double>();
  std::string s = j.get<std::string>();
  if (s == "NaN") return std::nan("");
  if (s == "+Inf") return HUGE_VAL;
  if (s == "-Inf") return -HUGE_VAL;
  throw std::runtime_error("bad float " + s);
}

json entryToJson(const PrefsStore::Entry& e) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return {{"type", "bool"}, {"value", v}};
        else if constexpr (std::is_same_v<T, int64_t>) return {{"type", "int"}, {"value", v}};
        else if constexpr (std::is_same_v<T, double>) return {{"type", "float"}, {"value", floatToJson(v)}};
        else if constexpr (std::is_same_v<T, std::string>) return {{"type", "string"}, {"value", v}};
        else if constexpr (std::is_same_v<T, std::vector<int64_t>>) return {{"type", "intList"}, {"value", v}};
        else if constexpr (std::is_same_v<T, std::vector<double>>) {
          json a = json::array();
          for (double x : v) a.push_back(floatToJson(x));
          return {{"type", "floatList"}, {"value", a}};
        } else return {{"type", "stringList"}, {"value", v}};
      },
      e);
}

// Throws on anything but the shape entryToJson writes.
PrefsStore::Entry entryFromJson(const json& j) {
  const std::string type = j.at("type").get<std::string>();
  const json& v = j.at("value");
  if (type == "bool") return v.get<bool>();
  if (type == "int") {
    if (!v.is_number_integer()) throw std::runtime_error("int value is not an integer");
    return v.get<int64_t>();
  }
  if (type == "float") return floatFromJson(v);
  if (type == "string") return v.get<std::string>();
  if (type == "intList") {
    std::vector<int64_t> out;
    for (const json& x : v) {
      if (!x.is_number_integer()) throw std::runtime_error("intList item is not an integer");
      out.push_back(x.get<int64_t>());
    }
    return out;
  }
  if (type == "floatList") {
    std::vector<double> out;
    for (const json& x : v) out.push_back(floatFromJson(x));
    return out;
  }
  if (type == "stringList") return v.get<std::vector<std::string>>();
  throw std::runtime_error("unknown type " + type);
}

}  // namespace

std::string PrefsStore::pathFor(const std::string& id) {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
  else base = ".config";
  return base + "/" + id + "/preferences.json";
}

PrefsStore& PrefsStore::app() {
  static PrefsStore* s = new PrefsStore(pathFor(appId()));
  return *s;
}

PrefsStore::PrefsStore(std::string path) : path_(std::move(path)) {}

void PrefsStore::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  std::string why;
  try {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open");
    std::stringstream buf;
    buf << in.rdbuf();
    json doc = json::parse(buf.str());
    if (!doc.is_object()) throw std::runtime_error("not a JSON object");
    std::map<std::string, Entry, std::less<>> read;
    for (auto it = doc.begin(); it != doc.end(); ++it) read.emplace(it.key(), entryFromJson(it.value()));
    entries_ = std::move(read);
    return;
  } catch (const std::exception& e) {
    why = e.what();
  }
  const std::string bad = path_ + ".bad";
  fs::rename(path_, bad, ec);
  std::fprintf(stderr, "lumo: preferences %s unreadable (%s); kept as %s, starting empty\n", path_.c_str(),
               why.c_str(), bad.c_str());
}

void PrefsStore::saveLocked() {
  json doc = json::object();
  for (const auto& [k, e] : entries_) doc[k] = entryToJson(e);
  const std::string tmp = path_ + ".tmp";
  std::error_code ec;
  fs::create_directories(fs::path(path_).parent_path(), ec);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << doc.dump(1) << '\n';
    out.flush();
    if (!out) {
      std::fprintf(stderr, "lumo: cannot write preferences %s\n", tmp.c_str());
      return;
    }
  }
  fs::rename(tmp, path_, ec);
  if (ec) std::fprintf(stderr, "lumo: cannot write preferences %s: %s\n", path_.c_str(), ec.message().c_str());
}

template <class T>
std::optional<T> PrefsStore::get(std::string_view key) {
  std::lock_guard lk(mu_);
  loadLocked();
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (const T* v = std::get_if<T>(&it->second)) return *v;
  return std::nullopt;
}

void PrefsStore::set(std::string_view key, Entry e) {
  std::lock_guard lk(mu_);
  loadLocked();
  entries_.insert_or_assign(std::string(key), std::move(e));
  saveLocked();
}

void PrefsStore::remove(std::string_view key) {
  std::lock_guard lk(mu_);
  loadLocked();
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  entries_.erase(it);
  saveLocked();
}

bool PrefsStore::getBool(std::string_view key, bool fallback) { return get<bool>(key).value_or(fallback); }
int64_t PrefsStore::getInt(std::string_view key, int64_t fallback) { return get<int64_t>(key).value_or(fallback); }
double PrefsStore::getFloat(std::string_view key, double fallback) { return get<double>(key).value_or(fallback); }
std::string PrefsStore::getString(std::string_view key, std::string fallback) {
  return get<std::string>(key).value_or(std::move(fallback));
}
std::optional<std::vector<int64_t>> PrefsStore::getIntList(std::string_view key) {
  return get<std::vector<int64_t>>(key);
}
std::optional<std::vector<double>> PrefsStore::getFloatList(std::string_view key) {
  return get<std::vector<double>>(key);
}
std::optional<std::vector<std::string>> PrefsStore::getStringList(std::string_view key) {
  return get<std::vector<std::string>>(key);
}

void PrefsStore::setBool(std::string_view key, bool v) { set(key, v); }
void PrefsStore::setInt(std::string_view key, int64_t v) { set(key, v); }
void PrefsStore::setFloat(std::string_view key, double v) { set(key, v); }
void PrefsStore::setString(std::string_view key, std::string v) { set(key, std::move(v)); }
void PrefsStore::setIntList(std::string_view key, std::vector<int64_t> v) { set(key, std::move(v)); }
void PrefsStore::setFloatList(std::string_view key, std::vector<double> v) { set(key, std::move(v)); }
void PrefsStore::setStringList(std::string_view key, std::vector<std::string> v) { set(key, std::move(v)); }

}  // namespace wexel::lumo
