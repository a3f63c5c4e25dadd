// SimGame: a game of the desktop program. The shown game's GUI-free parts
// (clock, engine, entities, raster, painter, frame timer, run state) are
// SimGameFrame's; this adds the window and the image view that show it.
//
// Until the library hands over the window and the view, fixing the
// window's content ("win is not set") and refreshing ("view is not set")
// fail. Every member runs on the interpreter thread; the title change and
// the refresh are queued to the GUI thread, the content change waits for it.
#pragma once

#include "internal/core/sim/sim_game_frame.h"

namespace wexel::gui {

class CanvasImageObj;
class CanvasObject;
class WindowObj;

class SimGame final : public SimGameFrame {
 public:
  static constexpr const char* kHostName = "SimGame";
  static inline Type* languageType = nullptr;
  explicit SimGame(Ref<Object> del) : SimGameFrame(classIdOf<SimGame>(), std::move(del)) {}
  Type* WexelType() const override { return languageType; }

  const Ref<CanvasImageObj>& view() const noexcept { return view_; }
  void SetView(Ref<CanvasImageObj> v);
  const Ref<WindowObj>& win() const noexcept { return win_; }
  void SetWin(Ref<WindowObj> w);

  void RefreshView();
  void SetContentFixedSize(CanvasObject* content);

 private:
  void titleChanged() override;

  Ref<CanvasImageObj> view_;
  Ref<WindowObj> win_;
};

// "del is nil" for a null delegate.
Ref<SimGame> NewSimGameWithDelegate(Ref<Object> del);

void registerSimGameType();

}  // namespace wexel::gui
