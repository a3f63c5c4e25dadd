// A canvas image: a widget that shows a picture stretched over its whole
// area, pixel by pixel (nearest pixel, no smoothing), asks for at least the
// picture's size, shows a chosen mouse cursor, and reports mouse buttons,
// hovering and scrolling to callbacks.
//
// The widget never reads the caller's picture. Whoever draws into the
// picture has its pixels copied into a frame (showPixels) on its own
// thread; the GUI thread takes the newest frame and paints only that.
// Frames handed in faster than the GUI thread takes them replace one
// another, and their buffers are reused, so a steady stream of refreshes
// allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

// A pointer event over a canvas, in device-independent units: the position
// from the widget's top-left corner, the absolute one from its window's.
// The button and modifiers as key_names.h maps them.
struct PointerEvent {
  float absX = 0, absY = 0;
  float x = 0, y = 0;
  int64_t button = 0;
  int64_t modifier = 0;
};

// A scroll over a canvas: positions as above, and the distance, in the same
// units (a wheel's notch counts as kWheelNotchDistance).
struct WheelEvent {
  float absX = 0, absY = 0;
  float x = 0, y = 0;
  float dx = 0, dy = 0;
};
inline constexpr float kWheelNotchDistance = 10;

// The mouse cursors, by number: default, text, crosshair, pointing hand,
// horizontal, vertical, north-east/south-west and north-west/south-east
// resize, none.
inline constexpr int kCursorShapes = 9;

class CanvasImage final : public Widget {
 public:
  // The pixels of one frame, in Qt's premultiplied ARGB32 order (a native
  // 0xAARRGGBB word a pixel), rows of width * 4 bytes.
  struct Frame {
    int64_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
    bool opaque = false;  // every alpha is 255: painted as a plain copy
  };
  // Writes row y (0 <= y < height) of the picture, premultiplied RGBA,
  // into out.
  using RowReader = std::function<void(int64_t y, uint8_t* out)>;

  using PointerFn = std::function<void(const PointerEvent&)>;
  using LeaveFn = std::function<void()>;
  using WheelFn = std::function<void(const WheelEvent&)>;

  CanvasImage();

  // Any thread, the one that draws into the picture: reads its rows now
  // into a frame (in Qt's order, so the GUI thread only copies or blends)
  // and has the GUI thread show that frame next (queued); a frame it has
  // not taken yet is dropped for this one.
  void showPixels(int64_t width, int64_t height, const RowReader& readRow);

  // Any thread. Stores a shape of 0 .. kCursorShapes-1 that differs from the
  // current one and answers true; anything else changes nothing and answers
  // false. The shape takes effect with the next frame shown.
  bool setCursorShape(int64_t shape) noexcept;
  int cursorShape() const noexcept { return shared_->cursor.load(std::memory_order_relaxed); }

  // Any thread: each replaces its group's callbacks together (queued); an
  // empty function clears its callback. They run on the GUI thread.
  void setOnMouseDownUp(PointerFn down, PointerFn up);
  void setOnMouseInMovedOut(PointerFn in, PointerFn moved, LeaveFn out);
  void setOnMouseScrolled(WheelFn fn);

  // Any thread: paints done, for benchmarks that wait for the screen.
  int64_t paintCount() const noexcept { return shared_->painted.load(std::memory_order_acquire); }

  // What the record and its Qt widget share across threads; the widget
  // holds it too, since it may outlive the record by a turn of the loop.
  struct Shared {
    std::mutex mu;
    std::optional<Frame> pending;  // under mu
    Frame spare;                   // under mu
    std::atomic<int> cursor{0};
    std::atomic<int64_t> painted{0};
  };

 private:
  QWidget* build() override;

  const std::shared_ptr<Shared> shared_;
};

}  // namespace wexel::lumo
