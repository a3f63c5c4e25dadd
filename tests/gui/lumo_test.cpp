// lumo, the desktop toolkit layer, on its own: the GUI thread's calls and
// the preferences store's file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusError>
#include <atomic>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wexelgui/qt/app.h"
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
  for (const char* text : {"{not json", "[1, 2]", "{\"k\": {\"type\": \"int\", \"value\": 1.5}}"}) {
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
