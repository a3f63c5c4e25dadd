// What a shown game adds to the headless core, short of the window: its
// delegate, title, background colour, raster and painter, frame timer and
// the dispatch of tick timers to the script, and the run-state rules. The
// desktop program's SimGame derives from it and adds the window and the
// image view; the members here need no GUI toolkit.
//
// The script's library makes the raster and the frame timer and hands
// them over; until then `painter` fails and nothing arms a frame timer,
// and once a raster is set the raster size is fixed.
//
// Threads: every member runs on the interpreter thread. The engine thread
// reads only the core's fields. The raster pointer is also read, under its
// lock, wherever a sprite is drawn (the blit drawers' sprite place).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/core/draw/color.h"
#include "internal/core/sim/sim_game_core.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/stack.h"

namespace wexel {

class Pixmap;
class Painter;
class EventTimer;
class MethodRef;

class SimGameFrame : public SimGameCore {
 public:
  static constexpr double kMinPixW = 256, kMinPixH = 128;

  ~SimGameFrame() override;

  const Ref<Object>& del() const noexcept { return del_; }

  const std::string& title() const noexcept { return title_; }
  void SetTitle(std::string title);
  // "pixSize may only be set before init", the integral checks, then
  // "pixSize must be at least 256x128 for the UI to be visible".
  void SetPixSize(double w, double h);
  Color backgroundColor() const noexcept { return background_; }
  void SetBackgroundColor(Color c) noexcept { background_ = c; }

  Ref<Pixmap> pixmap() const;
  // Stores the raster and drops the cached painter.
  void SetPixmap(Ref<Pixmap> px);
  // The cached painter, made over the raster on first use; "SimGame.painter:
  // pixmap is nil (init the SimGame first)" before a raster is set.
  Ref<Painter> painter();
  const Ref<EventTimer>& timer() const noexcept { return timer_; }
  void SetTimer(Ref<EventTimer> t);

  // A new List of the entities that have a drawer set, by zorder, stable.
  Value EntitiesWithDrawerSets() const;

  void Start();
  void StartPaused();
  void Pause();
  void Stop();
  void Close();
  void SetSuspended(bool on);
  // Arms the frame timer for the clock's next wait, when there is a timer,
  // the game runs and a rate asks for frames.
  void ReprimeTimer();
  void PublishEngineSpeed();

  // The first binds the game's onTimerEvent method ("NewMethodRef: type %s
  // has no #%s" without one), before the clock checks its operands. The
  // timer's events run under the rights of the task running `maker`, the
  // one that armed it (null: host code's).
  void TimerEventAfter(int64_t index, int64_t after, const RunFrame* maker = nullptr);
  void TimerEventAt(int64_t index, int64_t tick, const RunFrame* maker = nullptr);
  void TimerEventEvery(int64_t index, int64_t period, const RunFrame* maker = nullptr);
  void CancelTimerEvent(int64_t index);

 protected:
  SimGameFrame(uint32_t classId, Ref<Object> del);
  // The window's title follows the game's; none here.
  virtual void titleChanged() {}

 private:
  std::function<void(const Value&, std::vector<Value>)> timerPoster(int64_t index, const RunFrame* maker);

  const Ref<Object> del_;
  std::string title_;
  Color background_;
  mutable std::mutex pixmapMu_;
  Ref<Pixmap> pixmap_;
  Ref<Painter> painter_;
  Ref<EventTimer> timer_;
  Ref<MethodRef> timerDispatch_;
};

// Closes every shown game still alive (the program's exit, before it closes
// its session): a game held by its record, which it holds back as its
// delegate, would otherwise keep its clock and engine threads running.
void closeAllSimGameFrames();

// The language-side pieces of a shown game's members, for the type that
// registers it: values in and out of the drawing and event types.
namespace sim_frame {
Value pixSizeOf(const SimGameFrame& g);
void setPixSize(SimGameFrame& g, const Value& size);
Value backgroundOf(const SimGameFrame& g);
void setBackground(SimGameFrame& g, const Value& color);
Value pixmapOf(const SimGameFrame& g);
void setPixmap(SimGameFrame& g, const Value& pixmap);
Value painterOf(SimGameFrame& g);
Value timerOf(const SimGameFrame& g);
void setTimer(SimGameFrame& g, const Value& timer);
// The standard raster sizes, 0..7.
Value standardSize(int i);
// Pops ( del -- ): a TypedObject.
Ref<Object> popDelegate(Stack<Value>& ds);
// Stores the game in the delegate's `sg` through that field's setter.
void linkDelegate(const Ref<Object>& del, const Value& game);
// The sprite place of an entity in a game of the given host class.
void installSpritePlace(uint32_t gameClassId);
}  // namespace sim_frame

}  // namespace wexel
