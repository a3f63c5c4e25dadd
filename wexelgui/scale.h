// The UI scale: five presets, a stored preference that Qt takes through its
// scale variable at start (an explicit setting in the environment wins), a
// dialog to choose a preset, and a one-time invitation to enlarge the UI
// when the window looks small for the display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wexel::gui {

inline constexpr double kMinScale = 0.75;
inline constexpr double kMaxScale = 2.5;

// The preferences' keys.
inline constexpr const char* kScaleKey = "ui.scale";
inline constexpr const char* kScaleNagKey = "ui.scale.nagDismissed";

// Pure helpers.
double clampScale(double v);
// Clamped, then the shortest fixed-point decimal that reads back as the
// same double: 1 -> "1", 1.25 -> "1.25".
std::string formatScale(double v);
// A decimal float, clamped; none when the text does not parse.
std::optional<double> parseScaleLabel(const std::string& label);
// "0.75", "1", "1.5", "2", "2.5".
std::vector<std::string> scalePresetLabels();
// The preset closest to v; on a tie the smaller one.
double nearestPreset(double v);

// What the invitation decides on, in the order it asks.
struct InviteFacts {
  bool envScaleSet = false;
  bool nagDismissed = false;
  bool scaleStored = false;
  bool hasWindow = false;
  std::function<std::optional<int>()> monitorWidth;  // asked only when needed
  double canvasScale = 1;
  int windowPixelWidth = 0;
};
bool shouldInviteScaleAnomaly(const InviteFacts& f);

// The store (any thread).
std::optional<double> storedScale();
void setStoredScale(double v);
bool scaleNagDone();
void setScaleNagDone();

// Before the toolkit starts: the stored scale into Qt's scale variable,
// unless the environment already sets one.
void applyStoredScaleEnv();

// GUI thread.
void maybeInviteScaleAnomaly();
void openScaleDialog();
// The application's "started" callback.
void onAppStarted();

}  // namespace wexel::gui
