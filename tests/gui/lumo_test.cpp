// lumo, the desktop toolkit layer, on its own: the GUI thread's calls and
// the preferences store's file.
#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  // Qt's application stays: end without static destructors beside it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
