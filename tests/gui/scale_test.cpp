// The UI scale's rules, without a window.
#include <gtest/gtest.h>

#include <string>

#include "wexelgui/scale.h"

using namespace wexel;
using namespace wexel::gui;

namespace {

// Formatting and parsing both clamp to the range 0.75 to 2.5: the number 3 gets the label "2.5",
// and the text "3" parses to 2.5.
TEST(UiScale, LabelsParseAndPresets) {
  struct Case {
    double v;
    const char* label;
  } cases[] = {{0.75, "0.75"}, {1, "1"}, {1.25, "1.25"}, {1.5, "1.5"}, {2, "2"}, {3, "2.5"}, {0.1, "0.75"}};
  // 1.25 keeps its own label although it is no preset, so formatting clamps without rounding to
  // one.
  for (const Case& c : cases) EXPECT_EQ(formatScale(c.v), c.label) << c.v;
  EXPECT_EQ(scalePresetLabels(), (std::vector<std::string>{"0.75", "1", "1.5", "2", "2.5"}));

  EXPECT_EQ(parseScaleLabel(" 1.5 "), 1.5);
  EXPECT_EQ(parseScaleLabel("3"), 2.5);
  // Blanks around a number are accepted, but an empty text, a trailing letter or "nan" gives no
  // value.
  for (const char* bad : {"", "x", "1.5x", "nan"}) EXPECT_FALSE(parseScaleLabel(bad)) << bad;

  // Nearest preset; a tie goes to the smaller one.
  EXPECT_EQ(nearestPreset(1.25), 1);
  EXPECT_EQ(nearestPreset(1.3), 1.5);
  EXPECT_EQ(nearestPreset(0.1), 0.75);
  EXPECT_EQ(nearestPreset(9), 2.5);
}

TEST(UiScale, InvitationRules) {
  auto facts = [](int monitor) {
    InviteFacts f;
    f.hasWindow = true;
    f.monitorWidth = [monitor]() -> std::optional<int> {
      if (monitor < 0) return std::nullopt;
      return monitor;
    };
    f.canvasScale = 1;
    // This width is compared with a quarter of the monitor's, so 2880 is the edge, and 3840 gives
    // 960 and invites.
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
    // These facts invite by themselves, so the veto's one change must be what turns the answer to
    // false.
    InviteFacts f = facts(3840);
    v.apply(f);
    EXPECT_FALSE(shouldInviteScaleAnomaly(f)) << v.why;
  }
}

}  // namespace
