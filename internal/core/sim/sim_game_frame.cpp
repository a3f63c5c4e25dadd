/*
 * Keeps a shown game's raster and painter, frame timer, run state and tick timers on top of the
 * headless core, and tracks live frames in one set so they can be closed together. Run-state calls
 * write the clock's state first and then start or stop the clock, the engine and the frame timer
 * to match, with the state found at entry deciding how much is left to do. Tick timers are handed
 * to the clock with a poster that leads through the event loop to the game's onTimerEvent. The
 * sim_frame functions convert between script values and these members.
 */
#include "internal/core/sim/sim_game_frame.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <utility>

#include "internal/core/collections/list.h"
#include "internal/core/draw/geometry.h"
#include "internal/core/draw/painter.h"
#include "internal/core/draw/pixmap.h"
#include "internal/core/engine/object_typed.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/session/event_sources.h"
#include "internal/core/sim/blit_drawers.h"
#include "internal/core/sim/sim_engine.h"
#include "internal/core/sim/sim_entity.h"
#include "internal/core/value/args.h"
#include "internal/core/value/references.h"

namespace wexel {

namespace {


// Guards the set below. A frame's destructor must take it to leave the set, so a pointer found
// there under the lock still has its members.
std::mutex gFramesMu;
// Allocated once and never freed, so a frame destroyed during static destruction can still erase
// itself.
std::unordered_set<SimGameFrame*>& liveFrames() {
  static auto* s = new std::unordered_set<SimGameFrame*>;
  return *s;
}

Color black() {
  for (const WebColor& w : webColors)
    if (std::string_view(w.name) == "black") return w.color;
  return Color{};
}

// Raises a type mismatch unless the value holds a T. The returned Ref keeps its own count, so the
// object outlives v.
template <class T>
Ref<T> exactObject(const Value& v) {
  T* o = v.objectAs<T>();
  if (!o) raiseTypeMismatch(T::kHostName, v);
  return Ref<T>(o);
}

}  // namespace

SimGameFrame::SimGameFrame(uint32_t classId, Ref<Object> del)
    : SimGameCore(classId, kCapTyped, SteadyTimeSource()), del_(std::move(del)), background_(black()) {
  std::lock_guard lk(gFramesMu);
  liveFrames().insert(this);
}

// Leaves the set before anything is torn down. The timer is already null here if Close ran; the
// core's destructor then ends the engine and the clock.
SimGameFrame::~SimGameFrame() {
  {
    std::lock_guard lk(gFramesMu);
    liveFrames().erase(this);
  }
  if (timer_) timer_->Close();
}

void SimGameFrame::SetTitle(std::string title) {
  title_ = std::move(title);
  titleChanged();
}

// Nothing is stored until each check has passed. 256x128 itself is accepted, while 255x128 raises.
void SimGameFrame::SetPixSize(double w, double h) {
  if (pixmap()) raise("pixSize may only be set before init");
  int64_t iw = RequireIntegralDim("SimGame.pixSize width", w);
  int64_t ih = RequireIntegralDim("SimGame.pixSize height", h);
  if (iw < kMinPixW || ih < kMinPixH) raise("pixSize must be at least 256x128 for the UI to be visible");
  storePixSize(Size{double(iw), double(ih)});
}

Ref<Pixmap> SimGameFrame::pixmap() const {
  std::lock_guard lk(pixmapMu_);
  return pixmap_;
}

void SimGameFrame::SetPixmap(Ref<Pixmap> px) {
  // Locals die in reverse order, so these two, declared ahead of the guard, drop their counts
  // after the unlock, and a raster's or painter's destructor never runs under pixmapMu_.
  Ref<Pixmap> oldPx;
  Ref<Painter> oldPainter;  // released outside the lock
  std::lock_guard lk(pixmapMu_);
  oldPx = std::exchange(pixmap_, std::move(px));
  // The cached painter draws on the old raster; clearing it makes the next painter() call build
  // one over the new raster.
  oldPainter = std::exchange(painter_, nullptr);
}

Ref<Painter> SimGameFrame::painter() {
  std::lock_guard lk(pixmapMu_);
  if (painter_) return painter_;
  if (!pixmap_) raise("SimGame.painter: pixmap is nil (init the SimGame first)");
  // Made while the lock is held, so SetPixmap cannot swap the raster between the check and the
  // store.
  painter_ = NewPainterWithPixmap(pixmap_.get());
  return painter_;
}

void SimGameFrame::SetTimer(Ref<EventTimer> t) { timer_ = std::move(t); }

Value SimGameFrame::EntitiesWithDrawerSets() const {
  std::vector<Ref<SimEntity>> all = entities()->Snapshot();
  std::vector<Ref<SimEntity>> drawn;
  drawn.reserve(all.size());
  for (Ref<SimEntity>& e : all)
    if (!e->DrawerSet().isNull()) drawn.push_back(std::move(e));
  // Stability keeps list order among equals: A, B, C with zorders 2, 1, 2 come out as B, A, C.
  std::stable_sort(drawn.begin(), drawn.end(),
                   [](const Ref<SimEntity>& a, const Ref<SimEntity>& b) { return a->Zorder() < b->Zorder(); });
  Ref<AnyList> out = NewAnyListWithCapacity(int64_t(drawn.size()));
  for (Ref<SimEntity>& e : drawn) out->Append(Value::object(std::move(e)));
  return Value::object(out);
}

// ---------------------------------------------------------------- run state

void SimGameFrame::Start() {
  SimClock* c = clock();
  int64_t s = c->State();
  if (s == SimClock::kStateRunning) return;
  c->SetState(SimClock::kStateRunning);
  // Pause leaves the clock started, so only a stopped clock needs starting; from paused, the state
  // change is enough.
  if (s == SimClock::kStateStopped) c->Start();
  // Must follow SetState, because ReprimeTimer does nothing unless the state is running.
  ReprimeTimer();
  mhe()->Start();
}

// Ends in the paused state from any other: a running game is paused, a stopped one gets its clock
// started with the state already set to paused, and a paused one is left as it is.
void SimGameFrame::StartPaused() {
  SimClock* c = clock();
  int64_t s = c->State();
  if (s == SimClock::kStateRunning) {
    Pause();
  } else if (s == SimClock::kStateStopped) {
    c->SetState(SimClock::kStatePaused);
    c->Start();
  }
}

void SimGameFrame::Pause() {
  SimClock* c = clock();
  if (c->State() != SimClock::kStateRunning) return;
  c->SetState(SimClock::kStatePaused);
  // The engine and the frame timer stop but the clock does not, which Start relies on when it
  // resumes.
  mhe()->Stop();
  if (timer_) timer_->Stop();
}

void SimGameFrame::Stop() {
  SimClock* c = clock();
  if (c->State() == SimClock::kStateStopped) return;
  c->SetState(SimClock::kStateStopped);
  mhe()->Stop();
  // Each reset follows the stop of what feeds it; the other way round, a late step could leave a
  // sample in the cleared figures.
  mhe()->AvgStepNs()->Reset();
  c->Stop();
  c->ResetCostStats();
  if (timer_) timer_->Stop();
}

void SimGameFrame::Close() {
  clock()->SetState(SimClock::kStateStopped);
  mhe()->Stop();
  clock()->Close();
  // Taking the timer out of the member means a second Close, or the destructor, finds null and
  // does not close it again. ReprimeTimer also returns early from then on.
  if (Ref<EventTimer> t = std::exchange(timer_, nullptr)) t->Close();
}

void SimGameFrame::SetSuspended(bool on) {
  if (on)
    clock()->Suspend();
  else
    clock()->Resume();
}

void SimGameFrame::ReprimeTimer() {
  SimClock* c = clock();
  if (!timer_ || c->State() != SimClock::kStateRunning) return;
  // Either rate is enough to ask for frames: update 0 with render 30 arms the timer, 0 with 0 does
  // not.
  if (c->UpdateRate() == 0 && c->RenderRate() <= 0) return;
  timer_->EventAfter(c->ReprimeInterval(c->EngineSpeed()));
}

void SimGameFrame::PublishEngineSpeed() { clock()->PublishEngineSpeed(); }

// ---------------------------------------------------------------- tick timers

std::function<void(const Value&, std::vector<Value>)> SimGameFrame::timerPoster(int64_t index,
                                                                               const RunFrame* maker) {
  // The method binding is made once and reused; the event function is made for each arming, since
  // index and maker differ between calls.
  if (!timerDispatch_) timerDispatch_ = NewMethodRef(Value::object(this), "onTimerEvent");
  return GetEventLoop()->CreateEventFn(keepHandler(maker, timerDispatch_), index);
}

// The same index goes to the poster and to the clock, and it is the one CancelTimerEvent takes to
// name the timer.
void SimGameFrame::TimerEventAfter(int64_t index, int64_t after, const RunFrame* maker) {
  clock()->TimerEventAfter(timerPoster(index, maker), Value::object(this), index, after);
}

void SimGameFrame::TimerEventAt(int64_t index, int64_t tick, const RunFrame* maker) {
  clock()->TimerEventAt(timerPoster(index, maker), Value::object(this), index, tick);
}

void SimGameFrame::TimerEventEvery(int64_t index, int64_t period, const RunFrame* maker) {
  clock()->TimerEventEvery(timerPoster(index, maker), Value::object(this), index, period);
}

void SimGameFrame::CancelTimerEvent(int64_t index) { clock()->CancelTimerEvent(index); }

void closeAllSimGameFrames() {
  // Filled under the lock but closed after it. Dropping the last count on a game runs its
  // destructor, which takes gFramesMu, so doing that inside the locked block would deadlock.
  std::vector<Ref<SimGameFrame>> games;
  {
    std::lock_guard lk(gFramesMu);
    for (SimGameFrame* g : liveFrames()) {
      if (!g->tryRetain()) continue;  // already going: its destructor ends its threads
      games.emplace_back(g);
      g->release();  // the count tryRetain took; the Ref holds one now
    }
  }
  for (Ref<SimGameFrame>& g : games) g->Close();
}

// ---------------------------------------------------------------- language pieces

namespace sim_frame {

namespace {

std::atomic<uint32_t> gGameClassId{0};

SpritePlace framePlace(const Value& entity) {
  SimEntity* e = entity.objectAs<SimEntity>();
  if (!e) raiseTypeMismatch(SimEntity::kHostName, entity);
  SpritePlace place;
  place.at = e->At();
  Ref<SimGameCore> g = e->Game();
  // The class id match is what permits the static_cast: a headless core has a different id and
  // gets a place without a raster, as does an entity with no game.
  if (g && g->classId() == gGameClassId.load(std::memory_order_acquire))
    place.pixmap = static_cast<SimGameFrame*>(g.get())->pixmap();
  return place;
}

}  // namespace

Value pixSizeOf(const SimGameFrame& g) { return sizeValue(g.PixSize()); }
void setPixSize(SimGameFrame& g, const Value& size) {
  Ref<SizeValue> s = exactObject<SizeValue>(size);
  g.SetPixSize(s->S.W, s->S.H);
}
Value backgroundOf(const SimGameFrame& g) { return colorValue(g.backgroundColor()); }
void setBackground(SimGameFrame& g, const Value& color) { g.SetBackgroundColor(checkColor(color)); }
// Gives an empty Value before a raster is set, where painterOf raises instead.
Value pixmapOf(const SimGameFrame& g) {
  Ref<Pixmap> p = g.pixmap();
  return p ? Value::object(p) : Value();
}
void setPixmap(SimGameFrame& g, const Value& pixmap) { g.SetPixmap(exactObject<Pixmap>(pixmap)); }
Value painterOf(SimGameFrame& g) { return Value::object(g.painter()); }
Value timerOf(const SimGameFrame& g) { return g.timer() ? Value::object(g.timer()) : Value(); }
void setTimer(SimGameFrame& g, const Value& timer) { g.SetTimer(exactObject<EventTimer>(timer)); }

// The index goes straight into the table, so callers must keep it within 0..7. Index 3 gives
// 768x576, the size a core starts with.
Value standardSize(int i) {
  static constexpr double kSizes[][2] = {{480, 480}, {576, 576},  {640, 480},  {768, 576},
                                         {768, 768}, {1024, 768}, {1280, 720}, {1920, 1080}};
  return sizeValue(Size{kSizes[i][0], kSizes[i][1]});
}

Ref<Object> popDelegate(Stack<Value>& ds) { return popObject<TypedObject>(ds); }

// The cast relies on del being a TypedObject, which is what popDelegate yields.
void linkDelegate(const Ref<Object>& del, const Value& game) {
  static_cast<TypedObject*>(del.get())->SetFieldByName("sg", game);
}

void installSpritePlace(uint32_t gameClassId) {
  // Stored before the hook is installed, so a call through the hook already finds the id to
  // compare with.
  gGameClassId.store(gameClassId, std::memory_order_release);
  setSpritePlaceFn(framePlace);
}

}  // namespace sim_frame

}  // namespace wexel
