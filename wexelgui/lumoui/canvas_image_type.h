// CanvasImage: a widget that shows a picture value (a Pixmap, a Mat2c or an
// Image) stretched pixel by pixel over its area, and posts mouse events.
//
// The picture stays shared with the script, which keeps drawing into it;
// the widget shows what it held at the last refresh. A refresh copies the
// pixels on the thread that calls it (the one that draws), so the GUI
// thread never reads a picture while it is being drawn or replaced.
#pragma once

#include <memory>

#include "wexelgui/lumoui/binding.h"
#include "wexelgui/qt/canvas_image.h"

namespace wexel::gui {

class CanvasImageObj final : public WidgetObj {
 public:
  static constexpr const char* kHostName = "CanvasImage";
  static inline Type* languageType = nullptr;
  CanvasImageObj(Value image, std::shared_ptr<lumo::CanvasImage> canvas) noexcept;
  Type* WexelType() const override { return languageType; }

  // Copies the picture's pixels now and has the GUI thread show them.
  void canvasRefresh() override { Refresh(); }
  void Refresh();
  // A shape outside 0..8, or the shape already set, changes nothing;
  // another is stored and shown with a refresh.
  void SetCursorShape(int64_t shape);

  lumo::CanvasImage& canvas() const noexcept { return static_cast<lumo::CanvasImage&>(*widget); }

  const Value image;
};

// A canvas over a picture value, showing its pixels as they are now; a
// type mismatch for null or any value that is not a picture.
Ref<CanvasImageObj> NewCanvasImage(const Value& image);

void registerCanvasImageType();

}  // namespace wexel::gui
