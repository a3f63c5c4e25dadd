// The application's preferences store: typed values under string keys in
// one JSON file, $XDG_CONFIG_HOME/<app id>/preferences.json (~/.config when
// XDG_CONFIG_HOME is unset or empty). Needs no display: it is read before
// the toolkit starts (the UI scale) and from any thread.
//
// Kinds are kept exactly: Bool, Int, Float, String and lists of Int, Float
// and String. Asking for a key under another kind than it holds answers the
// fallback (none for the lists).
//
// Writing: a change is written at once when the file has not been written
// for a short interval, else with the others at the end of that interval,
// so a burst of sets costs a few writes, not one each. flush() writes what
// is pending at once; the desktop program calls it before it exits. Each
// write takes the lock file preferences.json.lock, reads the file again,
// lays this store's changes (and removals) over what it holds, and replaces
// the file through a temporary file and a rename: two programs sharing the
// file each keep their own keys, and a reader never sees half a file.
//
// Reading: only a regular file is opened (a pipe or a device in its place
// reads as no file). Entries of a damaged file that read well are kept;
// those that do not are set aside in preferences.json.bad (then .bad.1,
// .bad.2, ...: an earlier one is never overwritten), the whole file when it
// is not a JSON object at all, and it is reported on standard error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace wexel::lumo {

class PrefsStore {
 public:
  // The store of appId(), opened on first use. Immortal.
  static PrefsStore& app();
  // The file the store of an application identifier lives in.
  static std::string pathFor(const std::string& appId);

  // The shortest time between two writes of the file.
  static constexpr std::chrono::milliseconds kWriteInterval{200};

  explicit PrefsStore(std::string path, std::chrono::milliseconds writeInterval = kWriteInterval);
  // Writes what is pending.
  ~PrefsStore();
  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;
  const std::string& path() const noexcept { return path_; }

  // Writes the pending changes now.
  void flush();
  // flush() of the application's store, when it has been opened.
  static void flushApp();
  // How often the file has been written (replaced) by this store.
  int64_t writeCount();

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
  using Entries = std::map<std::string, Entry, std::less<>>;
  using Clock = std::chrono::steady_clock;

  template <class T>
  std::optional<T> get(std::string_view key);
  void change(std::string_view key, std::optional<Entry> e);
  void loadLocked();
  void writeLocked();
  void flusherLoop();
  // When the next write may happen: none while nothing was ever written.
  std::optional<Clock::time_point> writeDueLocked() const;

  const std::string path_;
  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool loaded_ = false;  // the fields below are under mu_
  Entries entries_;
  // Changes not yet in the file: a value, or none for a removal.
  std::map<std::string, std::optional<Entry>, std::less<>> pending_;
  // Unset until the first write, so that the first change is written at
  // once however recently the machine started (the steady clock counts from
  // boot: its zero would hold back changes in the first interval after it).
  std::optional<Clock::time_point> lastWrite_;
  int64_t writes_ = 0;
  bool stopping_ = false;
  std::thread flusher_;  // started by the first change that has to wait
};

}  // namespace wexel::lumo
