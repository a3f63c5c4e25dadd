// The application's preferences store: typed values under string keys in
// one JSON file, $XDG_CONFIG_HOME/<app id>/preferences.json (~/.config when
// XDG_CONFIG_HOME is unset or empty). Needs no display: it is read before
// the toolkit starts (the UI scale) and from any thread.
//
// Kinds are kept exactly: Bool, Int, Float, String and lists of Int, Float
// and String. Asking for a key under another kind than it holds answers the
// fallback (none for the lists).
//
// Every change is written through at once (a temporary file, then a
// rename), so a process killed right after a set keeps it. A file that
// cannot be read is kept beside as preferences.json.bad, reported on
// standard error, and the store starts empty.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wexel::lumo {

class PrefsStore {
 public:
  // The store of appId(), opened on first use. Immortal.
  static PrefsStore& app();
  // The file the store of an application identifier lives in.
  static std::string pathFor(const std::string& appId);

  explicit PrefsStore(std::string path);
  const std::string& path() const noexcept { return path_; }

  bool getBool(std::string_view key, bool fallback);
  int64_t getInt(std::string_view key, int64_t fallback);
  double getFloat(std::string_view key, double fallback);
  std::string getString(std::string_view key, std::string fallback);
  std::optional<std::vector<int64_t>> getIntList(std::string_view key);
  std::optional<std::vector<double>> getFloatList(std::string_view key);
  std::optional<std::vector<std::string>> getStringList(std::string_view key);

  void setBool(std::string_view key, bool v);
  void setInt(std::string_view key, int64_t v);
  void setFloat(std::string_view key, double v);
  void setString(std::string_view key, std::string v);
  void setIntList(std::string_view key, std::vector<int64_t> v);
  void setFloatList(std::string_view key, std::vector<double> v);
  void setStringList(std::string_view key, std::vector<std::string> v);
  // Removing an absent key is no error.
  void remove(std::string_view key);

  using Entry = std::variant<bool, int64_t, double, std::string, std::vector<int64_t>, std::vector<double>,
                             std::vector<std::string>>;

 private:
  template <class T>
  std::optional<T> get(std::string_view key);
  void set(std::string_view key, Entry e);
  void loadLocked();
  void saveLocked();

  const std::string path_;
  std::mutex mu_;
  bool loaded_ = false;                           // under mu_
  std::map<std::string, Entry, std::less<>> entries_;  // under mu_
};

}  // namespace wexel::lumo
