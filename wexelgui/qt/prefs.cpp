#include "wexelgui/qt/prefs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "internal/core/text/json_nesting.h"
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

bool isInt64(const json& j) {
  return j.is_number_integer() && !(j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(INT64_MAX));
}

// Throws on anything but the shape entryToJson writes.
PrefsStore::Entry entryFromJson(const json& j) {
  const std::string type = j.at("type").get<std::string>();
  const json& v = j.at("value");
  if (type == "bool") return v.get<bool>();
  if (type == "int") {
    if (!isInt64(v)) throw std::runtime_error("int value is not an integer");
    return v.get<int64_t>();
  }
  if (type == "float") return floatFromJson(v);
  if (type == "string") return v.get<std::string>();
  if (type == "intList") {
    if (!v.is_array()) throw std::runtime_error("intList value is not an array");
    std::vector<int64_t> out;
    for (const json& x : v) {
      if (!isInt64(x)) throw std::runtime_error("intList item is not an integer");
      out.push_back(x.get<int64_t>());
    }
    return out;
  }
  if (type == "floatList") {
    if (!v.is_array()) throw std::runtime_error("floatList value is not an array");
    std::vector<double> out;
    for (const json& x : v) out.push_back(floatFromJson(x));
    return out;
  }
  if (type == "stringList") return v.get<std::vector<std::string>>();
  throw std::runtime_error("unknown type " + type);
}

// ---------------------------------------------------------------- the file

// A file larger than this is no preferences file: it is set aside unread.
constexpr off_t kMaxFileBytes = off_t(64) << 20;

std::string errnoText() { return std::strerror(errno); }

// The file's text. Only a regular file is read: a pipe, a device or a
// folder in its place would block the start or read as garbage.
struct FileText {
  bool present = false;  // a regular file is there
  bool tooLarge = false;
  std::string text;
  std::string problem;  // why it could not be read
};

FileText readRegular(const std::string& path) {
  FileText out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) out.problem = errnoText();
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.problem = errnoText();
  } else if (!S_ISREG(st.st_mode)) {
    out.problem = "not a regular file";
  } else if (st.st_size > kMaxFileBytes) {
    out.present = out.tooLarge = true;
    out.problem = "larger than 64 MiB";
  } else {
    out.present = true;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        out.text.append(buf, size_t(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        out.present = false;
        out.problem = errnoText();
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

using Entries = std::map<std::string, PrefsStore::Entry, std::less<>>;

// What a file's text holds: the entries that read well and those that do
// not (their JSON under their keys), or why it is no JSON object at all.
struct Parsed {
  Entries good;
  json bad = json::object();
  std::string firstBad;  // "key: why" of the first bad entry
  std::string whole;     // non-empty: the whole text is unreadable, and why
};

Parsed parse(const std::string& text) {
  Parsed out;
  // Refused before the parse: a value nested deeper is copied and rendered
  // by recursion, past the end of the stack.
  if (out.whole = jsonNestingRefusal(text); !out.whole.empty()) return out;
  json doc;
  try {
    doc = json::parse(text);
  } catch (const std::exception& e) {
    out.whole = e.what();
    return out;
  }
  if (!doc.is_object()) {
    out.whole = "not a JSON object";
    return out;
  }
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    try {
      out.good.emplace(it.key(), entryFromJson(it.value()));
    } catch (const std::exception& e) {
      if (out.firstBad.empty()) out.firstBad = it.key() + ": " + e.what();
      out.bad[it.key()] = it.value();
    }
  }
  return out;
}

// preferences.json.bad, then .bad.1, .bad.2, ...
std::string badName(const std::string& path, int n) {
  return n == 0 ? path + ".bad" : path + ".bad." + std::to_string(n);
}
constexpr int kMaxBadFiles = 1000;

// Moves the file to the first free .bad name, never over one; empty when
// it cannot.
std::string moveAside(const std::string& path) {
  for (int n = 0; n < kMaxBadFiles; ++n) {
    const std::string to = badName(path, n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return "";
    // A file system without the no-replace rename: a new name, then the old
    // one goes.
    if (::link(path.c_str(), to.c_str()) == 0) {
      ::unlink(path.c_str());
      return to;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Writes the text under the first free .bad name; empty when it cannot.
std::string writeAside(const std::string& path, const std::string& text) {
  for (int n = 0; n < kMaxBadFiles; ++n) {
    const std::string to = badName(path, n);
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return "";
    }
    const bool ok = writeAll(fd, text);
    ::close(fd);
    if (ok) return to;
    ::unlink(to.c_str());
    return "";
  }
  return "";
}

// Replaces the file by the text in one step: a temporary file beside it,
// then a rename. Empty on success, else why not.
std::string replaceFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return "cannot make " + tmp + ": " + errnoText();
  std::string why;
  if (!writeAll(fd, text) || ::fsync(fd) != 0) why = errnoText();
  if (::close(fd) != 0 && why.empty()) why = errnoText();
  if (why.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) why = errnoText();
  if (!why.empty()) ::unlink(tmp.c_str());
  return why;
}

// The lock file preferences.json.lock, held while the file is read and
// replaced. A lock that another program keeps for seconds is not waited
// for any longer: the write goes ahead without it.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // lets the lock go
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// The good entries of the file. With `setAside`, a damaged file's bad
// entries are written to a .bad file (the whole file moved there when
// nothing in it reads) and it is reported.
struct Salvaged {
  Entries good;
  bool damaged = false;
  bool rewrite = false;  // set aside: the file itself still holds the bad entries
};

Salvaged readSalvaging(const std::string& path, bool setAside) {
  Salvaged out;
  FileText f = readRegular(path);
  if (!f.present) {
    if (!f.problem.empty())
      std::fprintf(stderr, "lumo: preferences %s unreadable (%s); taken as empty\n", path.c_str(), f.problem.c_str());
    return out;
  }
  Parsed p;
  if (f.tooLarge) p.whole = f.problem;
  else p = parse(f.text);
  out.good = std::move(p.good);
  out.damaged = !p.whole.empty() || !p.bad.empty();
  if (!out.damaged || !setAside) return out;
  if (!p.whole.empty()) {
    const std::string to = moveAside(path);
    std::fprintf(stderr, "lumo: preferences %s unreadable (%s); kept as %s, starting empty\n", path.c_str(),
                 p.whole.c_str(), to.empty() ? "nothing (it cannot be moved)" : to.c_str());
    return out;
  }
  const std::string to = writeAside(path, p.bad.dump(1) + "\n");
  const char* keptAs = to.empty() ? "nothing (it cannot be written)" : to.c_str();
  std::fprintf(stderr, "lumo: preferences %s: %zu unreadable entries (%s); kept as %s, the other %zu kept\n",
               path.c_str(), p.bad.size(), p.firstBad.c_str(), keptAs, out.good.size());
  out.rewrite = true;
  return out;
}

std::string dump(const Entries& entries) {
  json doc = json::object();
  for (const auto& [k, e] : entries) doc[k] = entryToJson(e);
  return doc.dump(1) + "\n";
}

void reportWriteFailure(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "lumo: cannot write preferences %s: %s\n", path.c_str(), why.c_str());
}

std::atomic<PrefsStore*> gAppStore{nullptr};

}  // namespace

std::string PrefsStore::pathFor(const std::string& id) {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
  else base = ".config";
  return base + "/" + id + "/preferences.json";
}

PrefsStore& PrefsStore::app() {
  static PrefsStore* s = [] {
    auto* store = new PrefsStore(pathFor(appId()));
    gAppStore.store(store, std::memory_order_release);
    return store;
  }();
  return *s;
}

void PrefsStore::flushApp() {
  if (PrefsStore* s = gAppStore.load(std::memory_order_acquire)) s->flush();
}

PrefsStore::PrefsStore(std::string path, std::chrono::milliseconds writeInterval)
    : path_(std::move(path)), interval_(writeInterval) {}

PrefsStore::~PrefsStore() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  flush();
}

void PrefsStore::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  Salvaged s = readSalvaging(path_, false);
  if (s.damaged) {
    // Set aside under the lock, from what the file holds by then.
    FileLock lock(path_);
    s = readSalvaging(path_, true);
    if (s.rewrite)
      if (std::string why = replaceFile(path_, dump(s.good)); !why.empty()) reportWriteFailure(path_, why);
  }
  entries_ = std::move(s.good);
}

// This store's changes laid over what the file holds now, under the lock.
void PrefsStore::writeLocked() {
  std::error_code ec;
  fs::create_directories(fs::path(path_).parent_path(), ec);
  FileLock lock(path_);
  Entries merged = readSalvaging(path_, true).good;
  for (auto& [k, e] : pending_) {
    if (e) merged.insert_or_assign(k, *e);
    else if (auto it = merged.find(k); it != merged.end()) merged.erase(it);
  }
  lastWrite_ = Clock::now();
  if (std::string why = replaceFile(path_, dump(merged)); !why.empty()) {
    reportWriteFailure(path_, why);
    return;  // the changes stay pending for the next write
  }
  ++writes_;
  entries_ = std::move(merged);
  pending_.clear();
}

std::optional<PrefsStore::Clock::time_point> PrefsStore::writeDueLocked() const {
  if (!lastWrite_) return std::nullopt;
  return *lastWrite_ + interval_;
}

void PrefsStore::flusherLoop() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (pending_.empty()) {
      cv_.wait(lk);
      continue;
    }
    const std::optional<Clock::time_point> due = writeDueLocked();
    if (due && Clock::now() < *due) {
      cv_.wait_until(lk, *due);
      continue;
    }
    writeLocked();
  }
}

void PrefsStore::flush() {
  std::lock_guard lk(mu_);
  if (!pending_.empty()) writeLocked();
}

int64_t PrefsStore::writeCount() {
  std::lock_guard lk(mu_);
  return writes_;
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

void PrefsStore::change(std::string_view key, std::optional<Entry> e) {
  std::lock_guard lk(mu_);
  loadLocked();
  if (e) entries_.insert_or_assign(std::string(key), *e);
  else if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
  pending_.insert_or_assign(std::string(key), std::move(e));
  if (const auto due = writeDueLocked(); !due || Clock::now() >= *due) {
    writeLocked();
    return;
  }
  // Written with whatever else comes by the end of the interval.
  if (!flusher_.joinable()) flusher_ = std::thread([this] { flusherLoop(); });
  cv_.notify_all();
}

void PrefsStore::remove(std::string_view key) { change(key, std::nullopt); }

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

void PrefsStore::setBool(std::string_view key, bool v) { change(key, v); }
void PrefsStore::setInt(std::string_view key, int64_t v) { change(key, v); }
void PrefsStore::setFloat(std::string_view key, double v) { change(key, v); }
void PrefsStore::setString(std::string_view key, std::string v) { change(key, std::move(v)); }
void PrefsStore::setIntList(std::string_view key, std::vector<int64_t> v) { change(key, std::move(v)); }
void PrefsStore::setFloatList(std::string_view key, std::vector<double> v) { change(key, std::move(v)); }
void PrefsStore::setStringList(std::string_view key, std::vector<std::string> v) { change(key, std::move(v)); }

}  // namespace wexel::lumo
