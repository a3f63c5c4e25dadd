// The UI scale's rules and the preferences store's file, without a window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "wexelgui/qt/prefs.h"
#include "wexelgui/scale.h"

using namespace wexel;
using namespace wexel::gui;

namespace {

// mkdtemp fills in the X's in place, so the template has to be a writable array; the returned
// pointer is copied into the string before that array goes.
std::string tempDir() {
  char tmpl[] = "/tmp/wexel-prefs-test-XXXXXX";
  return mkdtemp(tmpl);
}

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// checks that the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UiScale, LabelsParseAndPresets) {
  struct Case {
    double v;
    // Values outside 0.75 to 2.5 are clamped before they are formatted, while 1.25 keeps its own
    // label although it is not a preset.
    const char* label;
  } cases[] = {{0.75, "0.75"}, {1, "1"}, {1.25, "1.25"}, {1.5, "1.5"}, {2, "2"}, {3, "2.5"}, {0.1, "0.75"}};
  for (const Case& c : cases) EXPECT_EQ(formatScale(c.v), c.label) << c.v;
  EXPECT_EQ(scalePresetLabels(), (std::vector<std::string>{"0.75", "1", "1.5", "2", "2.5"}));

  EXPECT_EQ(parseScaleLabel(" 1.5 "), 1.5);
  EXPECT_EQ(parseScaleLabel("3"), 2.5);
  // The whole label has to be a finite number: "1.5x" is refused rather than read as 1.5.
  for (const char* bad : {"", "x", "1.5x", "nan"}) EXPECT_FALSE(parseScaleLabel(bad)) << bad;

  // Nearest preset; a tie goes to the smaller one.
  EXPECT_EQ(nearestPreset(1.25), 1);
  EXPECT_EQ(nearestPreset(1.3), 1.5);
  EXPECT_EQ(nearestPreset(0.1), 0.75);
  EXPECT_EQ(nearestPreset(9), 2.5);
}

TEST(UiScale, InvitationRules) {
  // Facts that invite unless the monitor is too narrow: a quarter of its width must exceed the
  // window's 720 pixels. A negative width stands for no monitor.
  auto facts = [](int monitor) {
    InviteFacts f;
    f.hasWindow = true;
    f.monitorWidth = [monitor]() -> std::optional<int> {
      if (monitor < 0) return std::nullopt;
      return monitor;
    };
    f.canvasScale = 1;
    f.windowPixelWidth = 720;
    return f;
  };
  EXPECT_TRUE(shouldInviteScaleAnomaly(facts(3840)));
  EXPECT_TRUE(shouldInviteScaleAnomaly(facts(2900)));   // 725 > 720
  EXPECT_FALSE(shouldInviteScaleAnomaly(facts(2880)));  // 720 is not more
  EXPECT_FALSE(shouldInviteScaleAnomaly(facts(-1)));    // no monitor
  struct Veto {
    const char* why;
    void (*apply)(InviteFacts&);
  } vetoes[] = {
      {"environment", [](InviteFacts& f) { f.envScaleSet = true; }},
      {"declined", [](InviteFacts& f) { f.nagDismissed = true; }},
      {"stored", [](InviteFacts& f) { f.scaleStored = true; }},
      {"no window", [](InviteFacts& f) { f.hasWindow = false; }},
      {"already scaled", [](InviteFacts& f) { f.canvasScale = 1.25; }},
  };
  for (const Veto& v : vetoes) {
    // Fresh facts for each veto, so it acts alone; 3840 / 4 = 960 would otherwise invite.
    InviteFacts f = facts(3840);
    v.apply(f);
    EXPECT_FALSE(shouldInviteScaleAnomaly(f)) << v.why;
  }
}

TEST(PrefsStore, KindsSurviveTheFile) {
  const std::string path = tempDir() + "/app/preferences.json";
  {
    // The scope ends this store before the second one reads, so the values must come from the
    // file. The "app" directory does not exist yet.
    lumo::PrefsStore s(path);
    s.setBool("b", true);
    // One past 2^53 in magnitude: a trip through a double would lose the last digit.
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
  // An empty list comes back as present and keeps its kind, so asking for it as ints finds
  // nothing.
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
    // Capture starts before the store is built, since the constructor reports the bad file.
    testing::internal::CaptureStderr();
    lumo::PrefsStore s(path);
    EXPECT_EQ(s.getInt("k", 3), 3) << text;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kept as " + path + ".bad"), std::string::npos) << err;
    EXPECT_EQ(slurp(path + ".bad"), text);
    s.setInt("k", 4);
    // Read while the first store is still alive, so the write can't have waited for its
    // destructor.
    EXPECT_EQ(lumo::PrefsStore(path).getInt("k", 0), 4);
  }
}

}  // namespace
