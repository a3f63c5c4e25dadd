// A horizontal slider over a float range, shown by Qt's integer slider:
// the positions are the steps from the minimum (or a fine grid when the
// step is not positive or would make too many of them).
//
// The value a script stores is kept as it is, outside the range too; the
// slider shows it, clamped, only at its next refresh. A value the user
// picks is always one of the positions.
#pragma once

#include <atomic>
#include <functional>

#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

class Slider final : public Widget {
 public:
  // GUI thread: the value after a move, or at the end of one.
  using ValueCallback = std::function<void(double value)>;

  // Value 0, wherever the range lies.
  Slider(double min, double max, double step);

  double min() const noexcept { return min_; }
  double max() const noexcept { return max_; }
  double step() const noexcept { return step_; }
  // Mirror.
  double value() const noexcept { return value_.load(std::memory_order_relaxed); }

  // Queued. Stores the value only: nothing redraws, no callback runs.
  void setValue(double v);
  // Queued: shows the value (and redraws).
  void showValue();
  // Queued; each replaces the earlier callback. Changed runs at every move;
  // ended at the end of a drag, and after a move that is no drag (a key,
  // a click beside the handle), which ends as it begins.
  void setOnChanged(ValueCallback fn);
  void setOnChangeEnded(ValueCallback fn);
  // Queued: Qt's resize of the widget (a layout that holds it decides).
  void resize(float width, float height);

  // The slider's position of a value, and the value of a position
  // (positions 0 .. positions()).
  int positions() const noexcept { return positions_; }
  int positionOf(double v) const noexcept;
  double valueAt(int position) const noexcept;

 private:
  QWidget* build() override;
  void moved(int position, bool dragging);  // GUI thread

  const double min_, max_, step_;
  const bool stepped_;   // positions are whole steps from min_
  const int positions_;  // the last position; 0 for an empty range
  std::atomic<double> value_{0};
  ValueCallback onChanged_, onEnded_;  // GUI thread
};

}  // namespace wexel::lumo
