// lumo, the desktop toolkit layer, on its own: the GUI thread's calls and
// the preferences store's file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusError>
#include <atomic>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wexelgui/qt/app.h"
#include "wexelgui/qt/gui_thread.h"
#include "wexelgui/qt/prefs.h"

using namespace wexel;

namespace {

std::string tempDir() {
  char tmpl[] = "/tmp/wexel-prefs-test-XXXXXX";
  return mkdtemp(tmpl);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole life of the application in one test: it starts once per
// process.
TEST(GuiThread, CallsWaitForTheLoopAndFailWithoutOne) {
  const std::string kNoLoop = "lumo: GUI loop not running";
  EXPECT_EQ(lumo::callOnGuiThread([] {}).value_or(""), kNoLoop);

  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  lumo::startApp();
  const std::thread::id gui = std::this_thread::get_id();
  bool ranInline = false;
  EXPECT_FALSE(lumo::callOnGuiThread([&] { ranInline = true; }));
  EXPECT_TRUE(ranInline);

  // From another thread: posted work and a waited call run on the GUI
  // thread in posting order; the caller waits for its call.
  std::vector<int> order;
  bool calledThere = false;
  std::optional<std::string> called = "not called";
  std::thread worker;
  lumo::onStarted([&] {
    worker = std::thread([&] {
      lumo::postToGuiThread([&] { order.push_back(1); });
      called = lumo::callOnGuiThread([&] {
        order.push_back(2);
        calledThere = std::this_thread::get_id() == gui;
      });
      order.push_back(3);  // after the call returned; the loop runs until the quit below
      lumo::quitApp();
    });
  });
  EXPECT_EQ(lumo::runLoop(), 0);
  worker.join();
  EXPECT_FALSE(called) << *called;
  EXPECT_TRUE(calledThere);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // The loop has ended: a call fails instead of waiting for good.
  std::optional<std::string> after;
  std::thread([&] { after = lumo::callOnGuiThread([] {}); }).join();
  EXPECT_EQ(after.value_or(""), kNoLoop);
}

TEST(PrefsStore, KindsSurviveTheFile) {
  const std::string path = tempDir() + "/app/preferences.json";
  {
    lumo::PrefsStore s(path);
    s.setBool("b", true);
    s.setInt("i", -9007199254740993);
    s.setFloat("f", 2.0);
    s.setFloat("nan", std::nan(""));
    s.setString("s", "h\u00e9\"llo");
    s.setIntList("il", {1, 2, 3});
    s.setFloatList("fl", {});
    s.setStringList("sl", {"a", ""});
    s.setInt("gone", 1);
    s.remove("gone");
    s.remove("never");
  }
  lumo::PrefsStore r(path);
  EXPECT_TRUE(r.getBool("b", false));
  EXPECT_EQ(r.getInt("i", 0), -9007199254740993);
  EXPECT_EQ(r.getFloat("f", 0), 2.0);
  EXPECT_EQ(r.getInt("f", 7), 7);  // a Float is not an Int
  EXPECT_TRUE(std::isnan(r.getFloat("nan", 0)));
  EXPECT_EQ(r.getString("s", ""), "h\u00e9\"llo");
  EXPECT_EQ(r.getIntList("il"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(r.getFloatList("fl"), std::vector<double>{});
  EXPECT_FALSE(r.getIntList("fl"));
  EXPECT_EQ(r.getStringList("sl"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(r.getInt("gone", 4), 4);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(PrefsStore, AnUnreadableFileIsKeptAsBadAndTheStoreStartsEmpty) {
  for (const char* text : {"{not json", "[1, 2]"}) {
    const std::string dir = tempDir();
    const std::string path = dir + "/preferences.json";
    std::ofstream(path) << text;
    testing::internal::CaptureStderr();
    lumo::PrefsStore s(path);
    EXPECT_EQ(s.getInt("k", 3), 3) << text;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kept as " + path + ".bad"), std::string::npos) << err;
    EXPECT_EQ(slurp(path + ".bad"), text);
    s.setInt("k", 4);
    EXPECT_EQ(lumo::PrefsStore(path).getInt("k", 0), 4);
  }
}

// Only the entries that do not read are set aside; each damaged file gets
// a .bad file of its own, never one written before.
TEST(PrefsStore, ADamagedEntryIsSetAsideAndTheOthersKept) {
  const std::string path = tempDir() + "/preferences.json";
  auto good = [](const char* k, int v) {
    return "\"" + std::string(k) + "\": {\"type\": \"int\", \"value\": " + std::to_string(v) + "}";
  };
  const std::string bad1 = "\"half\": {\"type\": \"int\", \"value\": 1.5}";
  const std::string bad2 = "\"odd\": {\"type\": \"colour\", \"value\": 1}";
  std::ofstream(path) << "{" << good("a", 1) << ", " << bad1 << ", " << good("b", 2) << "}";
  testing::internal::CaptureStderr();
  {
    lumo::PrefsStore s(path);
    EXPECT_EQ(s.getInt("a", 0), 1);
    EXPECT_EQ(s.getInt("b", 0), 2);
    EXPECT_EQ(s.getInt("half", 7), 7);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("1 unreadable entries (half: int value is not an integer); kept as " + path +
                     ".bad, the other 2 kept"),
            std::string::npos)
      << err;
  EXPECT_NE(slurp(path + ".bad").find("\"half\""), std::string::npos);
  EXPECT_EQ(slurp(path).find("half"), std::string::npos) << "the bad entry left the file";
  EXPECT_EQ(lumo::PrefsStore(path).getInt("b", 0), 2);

  // The next damage goes beside the first, and a wholly unreadable file
  // beside both.
  std::ofstream(path) << "{" << good("a", 1) << ", " << bad2 << "}";
  testing::internal::CaptureStderr();
  EXPECT_EQ(lumo::PrefsStore(path).getInt("a", 0), 1);
  std::ofstream(path) << "{broken";
  EXPECT_EQ(lumo::PrefsStore(path).getInt("a", 0), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(slurp(path + ".bad").find("\"half\""), std::string::npos);
  EXPECT_NE(slurp(path + ".bad.1").find("\"odd\""), std::string::npos);
  EXPECT_EQ(slurp(path + ".bad.2"), "{broken");
}

// An entry nested deeper than the language's json::parse takes makes the
// whole file unreadable, refused before it is parsed (deeper values are
// copied and rendered by recursion, which once ended the program at every
// start): the file is set aside as any unreadable one, and the store starts
// empty. One level less is parsed, and only the entry is set aside.
TEST(PrefsStore, AnEntryNestedTooDeepSetsTheFileAside) {
  const struct {
    int depth;  // of the whole document
    bool wholeFile;
  } cases[] = {{128, false}, {129, true}, {5000, true}, {20000, true}, {100000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string path = tempDir() + "/preferences.json";
    const size_t arrays = size_t(c.depth - 2);  // inside the document and the entry
    const std::string text = R"({"a": {"type": "int", "value": 1}, "deep": {"type": "intList", "value": )" +
                             std::string(arrays, '[') + std::string(arrays, ']') + "}}";
    std::ofstream(path) << text;
    testing::internal::CaptureStderr();
    EXPECT_EQ(lumo::PrefsStore(path).getInt("a", 0), c.wholeFile ? 0 : 1);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.wholeFile) {
      EXPECT_NE(err.find("unreadable (nesting deeper than 128 at offset"), std::string::npos) << err;
      EXPECT_NE(err.find("kept as " + path + ".bad, starting empty"), std::string::npos) << err;
      EXPECT_EQ(slurp(path + ".bad"), text);
    } else {
      EXPECT_NE(err.find("1 unreadable entries (deep: intList item is not an integer)"), std::string::npos) << err;
      EXPECT_EQ(lumo::PrefsStore(path).getInt("a", 0), 1);
    }
  }
}

// A named pipe (or any other file that is not a regular one) in the file's
// place neither blocks the store nor is read.
TEST(PrefsStore, APipeInTheFilesPlaceReadsAsNoFile) {
  const std::string path = tempDir() + "/preferences.json";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  auto got = std::async(std::launch::async, [&] { return lumo::PrefsStore(path).getInt("k", 5); });
  if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked open go
    FAIL() << "opening a pipe blocked";
  }
  EXPECT_EQ(got.get(), 5);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not a regular file"), std::string::npos);
  {
    lumo::PrefsStore s(path);
    s.setInt("k", 6);  // the pipe is replaced by a file
  }
  EXPECT_EQ(lumo::PrefsStore(path).getInt("k", 0), 6);
}

// Two programs sharing the file, each with its own copy: each write lays
// its own changes over what the file holds, so neither loses the other's.
TEST(PrefsStore, TwoStoresOnOneFileKeepEachOthersKeys) {
  const std::string path = tempDir() + "/preferences.json";
  {
    lumo::PrefsStore seed(path);
    seed.setInt("shared", 1);
    seed.setInt("gone", 1);
  }
  {
    lumo::PrefsStore one(path), two(path);
    EXPECT_EQ(one.getInt("shared", 0), 1);
    EXPECT_EQ(two.getInt("shared", 0), 1);
    one.setInt("first", 1);
    two.setInt("second", 2);
    two.remove("gone");
    one.setString("shared", "from one");
  }
  lumo::PrefsStore after(path);
  EXPECT_EQ(after.getInt("first", 0), 1);
  EXPECT_EQ(after.getInt("second", 0), 2);
  EXPECT_EQ(after.getString("shared", ""), "from one");
  EXPECT_EQ(after.getInt("gone", 0), 0);
  for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    EXPECT_EQ(f.path().filename().string().find(".tmp"), std::string::npos) << f.path();
}

// A burst of changes is written once at its start and once more when the
// interval has passed (or at flush), not once a change. The first write of
// a store comes at once however recently the machine booted: the interval
// here is longer than any machine has been up, and the steady clock counts
// from boot.
TEST(PrefsStore, ABurstOfChangesIsWrittenInFewWrites) {
  const std::string path = tempDir() + "/preferences.json";
  constexpr auto kLongerThanAnyUptime = std::chrono::hours(24 * 365 * 100);
  {
    lumo::PrefsStore s(path, kLongerThanAnyUptime);
    for (int i = 0; i < 1000; ++i) s.setInt("n", i);
    EXPECT_EQ(s.writeCount(), 1);
    EXPECT_EQ(lumo::PrefsStore(path).getInt("n", -1), 0);
    s.flush();
    EXPECT_EQ(s.writeCount(), 2);
    EXPECT_EQ(lumo::PrefsStore(path).getInt("n", -1), 999);
    s.setInt("n", 1000);  // written when the store goes
  }
  EXPECT_EQ(lumo::PrefsStore(path).getInt("n", -1), 1000);

  // With a short interval the last change reaches the file by itself.
  lumo::PrefsStore s(path, std::chrono::milliseconds(20));
  for (int i = 0; i < 100; ++i) s.setInt("m", i);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lumo::PrefsStore(path).getInt("m", -1) != 99 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(lumo::PrefsStore(path).getInt("m", -1), 99);
  EXPECT_LT(s.writeCount(), 100);
}

// A directory holding a listening socket named "bus", as the per-user bus
// leaves in $XDG_RUNTIME_DIR.
std::string dirWithBusSocket() {
  const std::string dir = tempDir();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir + "/bus";
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);  // the socket file stays
  return dir;
}

TEST(SessionBus, AFallbackAddressOnlyWhenNoBusCanBeFound) {
  const std::string busDir = dirWithBusSocket();
  const std::string emptyDir = tempDir();
  const std::string fileDir = tempDir();
  std::ofstream(fileDir + "/bus") << "not a socket";
  struct Case {
    const char* address;
    const char* runtimeDir;
    std::optional<std::string> want;
  } cases[] = {
      {"unix:path=/run/user/1/bus", nullptr, std::nullopt},
      {"unix:path=/run/user/1/bus", emptyDir.c_str(), std::nullopt},
      {"disabled:", nullptr, std::nullopt},
      {nullptr, busDir.c_str(), std::nullopt},
      {"", busDir.c_str(), std::nullopt},
      {nullptr, nullptr, "disabled:"},
      {"", "", "disabled:"},
      {nullptr, emptyDir.c_str(), "disabled:"},
      {nullptr, fileDir.c_str(), "disabled:"},
      {nullptr, "/nonexistent/wexel", "disabled:"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lumo::sessionBusFallback(c.address, c.runtimeDir), c.want)
        << (c.address ? c.address : "(unset)") << " " << (c.runtimeDir ? c.runtimeDir : "(unset)");
}

std::atomic<int> childrenEnded{0};

// With no bus to be found, the session bus is refused at once instead of
// being autolaunched: no process is forked (a forked child that ends raises
// SIGCHLD here, even once libdbus has reaped it), and a second call keeps
// the address the first one set. libdbus autolaunches only when an X
// display is named; this one never answers.
TEST(SessionBus, NoBusIsRefusedWithoutForking) {
  setenv("DISPLAY", ":65000", 1);
  unsetenv(lumo::kSessionBusVar);
  setenv("XDG_RUNTIME_DIR", tempDir().c_str(), 1);
  lumo::keepSessionBusFromAutolaunch();
  ASSERT_STREQ(std::getenv(lumo::kSessionBusVar), "disabled:");
  setenv("XDG_RUNTIME_DIR", dirWithBusSocket().c_str(), 1);
  lumo::keepSessionBusFromAutolaunch();
  EXPECT_STREQ(std::getenv(lumo::kSessionBusVar), "disabled:");

  struct sigaction sa {};
  sa.sa_handler = [](int) { childrenEnded.fetch_add(1); };
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &sa, nullptr), 0);
  lumo::startApp();
  QDBusConnection bus = QDBusConnection::sessionBus();
  EXPECT_FALSE(bus.isConnected());
  EXPECT_EQ(bus.lastError().type(), QDBusError::BadAddress) << bus.lastError().message().toStdString();
  EXPECT_EQ(childrenEnded.load(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  // Qt's application stays: end without static destructors beside it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
