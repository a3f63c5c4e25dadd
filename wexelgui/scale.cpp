/*
 * Keeps the UI scale as a number in the preferences and hands it to Qt through an environment
 * variable, so a new choice shows only after a relaunch. applyStoredScaleEnv() fills that variable
 * from the store; openScaleDialog() turns a chosen label back into a number, stores it and offers
 * to quit. The invitation gathers its facts first, lets a pure function decide, and leads to the
 * same dialog.
 */
#include "wexelgui/scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal/core/value/fmt.h"
#include "wexelgui/qt/app.h"
#include "wexelgui/qt/prefs.h"
#include "wexelgui/shell.h"

namespace wexel::gui {

namespace {

constexpr double kPresets[] = {0.75, 1, 1.5, 2, 2.5};

// A variable that is set but empty counts as unset.
bool envScaleSet() {
  const char* v = std::getenv(lumo::kScaleEnvVar);
  return v && *v;
}

double currentCanvasScale() { return Shell().win ? Shell().win->canvasScale() : 1; }

}  // namespace

double clampScale(double v) { return std::clamp(v, kMinScale, kMaxScale); }

std::string formatScale(double v) {
  char buf[64];
  // The clamp bounds the length: a double from 0.75 to 2.5 needs at most 17 significant digits, so
  // the buffer suffices and r.ec goes unchecked.
  auto r = std::to_chars(buf, buf + sizeof buf, clampScale(v), std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::optional<double> parseScaleLabel(const std::string& label) {
  size_t b = label.find_first_not_of(" \t\r\n"), e = label.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  const char* first = label.data() + b;
  const char* last = label.data() + e + 1;
  double v = 0;
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  // The whole trimmed text must be a number, so "1.5x" fails. NaN is refused here because clamping
  // would let it through; "9" parses and becomes 2.5.
  if (r.ec != std::errc() || r.ptr != last || std::isnan(v)) return std::nullopt;
  return clampScale(v);
}

std::vector<std::string> scalePresetLabels() {
  std::vector<std::string> out;
  for (double p : kPresets) out.push_back(formatScale(p));
  return out;
}

// The strict comparison keeps the earlier preset on a tie: 1.25 lies 0.25 from both 1 and 1.5 and
// gives 1.
double nearestPreset(double v) {
  double best = kPresets[0];
  for (double p : kPresets)
    if (std::fabs(p - v) < std::fabs(best - v)) best = p;
  return best;
}

bool shouldInviteScaleAnomaly(const InviteFacts& f) {
  if (f.envScaleSet || f.nagDismissed || f.scaleStored || !f.hasWindow) return false;
  std::optional<int> monitor = f.monitorWidth ? f.monitorWidth() : std::nullopt;
  if (!monitor) return false;
  // The cast makes a scale of exactly 1.05 equal the float limit; as a double it would compare
  // greater.
  if (float(f.canvasScale) > 1.05f) return false;
  if (*monitor >= 3000) return true;
  // Below 3000 pixels the window must be narrower than a quarter of the monitor: at 2560, 639
  // invites and 640 does not.
  return *monitor > 0 && f.windowPixelWidth > 0 && 0.25 * *monitor > f.windowPixelWidth;
}

std::optional<double> storedScale() {
  double v = lumo::PrefsStore::app().getFloat(kScaleKey, 0);
  // 0 can stand for "nothing stored" because setStoredScale() writes no less than 0.75.
  if (v == 0) return std::nullopt;
  return clampScale(v);
}

void setStoredScale(double v) {
  lumo::PrefsStore::app().setFloat(kScaleKey, clampScale(v));
  lumo::PrefsStore::app().setBool(kScaleNagKey, true);
}

bool scaleNagDone() { return lumo::PrefsStore::app().getBool(kScaleNagKey, false); }
void setScaleNagDone() { lumo::PrefsStore::app().setBool(kScaleNagKey, true); }

void applyStoredScaleEnv() {
  if (envScaleSet()) return;
  // Overwriting matters for an empty variable, which passed the check above.
  if (std::optional<double> s = storedScale()) setenv(lumo::kScaleEnvVar, formatScale(*s).c_str(), 1);
}

void maybeInviteScaleAnomaly() {
  WexelGui& g = Shell();
  InviteFacts f;
  f.envScaleSet = envScaleSet();
  f.nagDismissed = scaleNagDone();
  f.scaleStored = storedScale().has_value();
  f.hasWindow = g.win != nullptr;
  f.monitorWidth = lumo::primaryMonitorPixelWidth;
  f.canvasScale = currentCanvasScale();
  f.windowPixelWidth = g.win ? g.win->pixelWidth() : 0;
  if (!shouldInviteScaleAnomaly(f) || !g.win) return;
  g.win->askYesNo("Display scale",
                  "The UI looks small for this display. Open View \u25b8 Scale to enlarge it? (Takes effect after "
                  "relaunch.)",
                  [](bool yes) {
                    // Yes leaves the flag unset, so a dialog dismissed without a choice lets the
                    // invitation return.
                    if (yes) openScaleDialog();
                    else setScaleNagDone();
                  });
}

void openScaleDialog() {
  WexelGui& g = Shell();
  if (!g.win) return;
  std::vector<std::string> labels = scalePresetLabels();
  const std::string nearNow = formatScale(nearestPreset(currentCanvasScale()));
  std::optional<double> stored = storedScale();
  // The two differ after a choice without a relaunch: with 2 stored and the canvas at 1, "2" is
  // selected while the text says 1.
  const std::string selected = stored ? formatScale(*stored) : nearNow;
  std::string text = format("Current render scale \u2248 %s. Choice applies after relaunch.\nPresets: %s \u2026 %s.",
                            nearNow, labels.front(), labels.back());
  g.win->askChoice("UI Scale", text, labels, selected, [](std::optional<std::string> choice) {
    if (!choice) return;
    std::optional<double> v = parseScaleLabel(*choice);
    if (!v) return;
    setStoredScale(*v);
    // The window is looked up again, since it may have gone by the time the answer comes.
    if (!Shell().win) return;
    Shell().win->askYesNo("Relaunch required",
                          format("Scale %s is saved. Quit Wexel now so it takes effect on the next launch?",
                                 formatScale(*v)),
                          [](bool yes) {
                            if (yes) requestQuit();
                          });
  });
}

// The invitation may start GLFW, whose set-up takes longer than the
// window's own: it waits until the window is on the screen.
void onAppStarted() {
  if (Shell().win) Shell().win->whenExposed(maybeInviteScaleAnomaly);
}

}  // namespace wexel::gui
