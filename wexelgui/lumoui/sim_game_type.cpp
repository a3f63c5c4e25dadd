/*
 * Binds the desktop game to the script language and ties it to the window and image view that show
 * it. Property accessors receive the game as a Value and native methods receive it as a
 * TypeObjPair; both resolve it through receiverAs, then forward to the game, its engine or the
 * sim_frame helpers. A script makes a game from a delegate, and the view and window come
 * afterwards through the underscored properties. Registration has to run before a game's type is
 * asked for, because WexelType() returns the static pointer that is filled in there.
 */
#include "wexelgui/lumoui/sim_game_type.h"

#include <utility>

#include "internal/core/sim/sim_engine.h"
#include "internal/core/sim/sim_entity.h"
#include "internal/core/sim/sim_options.h"
#include "internal/core/value/args.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "wexelgui/lumoui/canvas_image_type.h"
#include "wexelgui/lumoui/window_type.h"

namespace wexel::gui {

// Only stores the reference; nothing is drawn until RefreshView is called. A null would bring back
// the "view is not set" failure, but the script's setter goes through objectOf, which lets none
// in.
void SimGame::SetView(Ref<CanvasImageObj> v) { view_ = std::move(v); }
void SimGame::SetWin(Ref<WindowObj> w) { win_ = std::move(w); }

// A title may be set before there is a window, so a missing one is skipped here, while RefreshView
// and SetContentFixedSize raise. SetWin sends no title itself.
void SimGame::titleChanged() {
  if (win_) win_->win->setTitle(title());
}

void SimGame::RefreshView() {
  if (!view_) raise("view is not set");
  view_->Refresh();
}

// The content is borrowed for the length of the call; the native member keeps a Ref to it
// meanwhile. The window is checked first, so without one the content is not looked at.
void SimGame::SetContentFixedSize(CanvasObject* content) {
  if (!win_) raise("win is not set");
  Size s = PixSize();
  // The conversions to int cut any fraction toward zero: a width of 640.5 would be fixed at 640.
  win_->win->fixContentSize(shownRecordOf(content), int(s.W), int(s.H));
}

// Both script constructors come through here, so the null check runs before a game object exists
// and neither can produce a game without a delegate.
Ref<SimGame> NewSimGameWithDelegate(Ref<Object> del) {
  if (!del) raise("del is nil");
  return makeRef<SimGame>(std::move(del));
}

// ---------------------------------------------------------------- language type

namespace {

// Property accessors are handed the bare value, without a type, so a pair with a null type is
// built to share the receiver check with the native methods.
SimGame* gameOf(const Value& v) { return receiverAs<SimGame>(TypeObjPair{v, nullptr}); }
SimGame* game(const TypeObjPair& p) { return receiverAs<SimGame>(p); }

// For references that may still be unset, here the view and the window: a script reads null for
// them until they are assigned.
template <class T>
Value refOrNull(const Ref<T>& r) {
  return r ? Value::object(r) : Value();
}

// Null fails as well as a wrong type, since both leave no T to point at. A script can therefore
// replace a game's view or window with another one but cannot clear it.
template <class T>
Ref<T> objectOf(const Value& v) {
  T* o = v.objectAs<T>();
  if (!o) raiseTypeMismatch(T::kHostName, v);
  return Ref<T>(o);
}

Value gameDel(const Value& v) { return Value::object(gameOf(v)->del()); }
Value gameClock(const Value& v) { return Value::object(gameOf(v)->clock()); }
// A shortcut to the clock's count; the game holds no separate tick number here.
Value gameTicks(const Value& v) { return Value::integer(gameOf(v)->clock()->Ticks()); }
Value gameOptions(const Value& v) { return Value::object(gameOf(v)->options()); }
Value gameMhe(const Value& v) { return Value::object(gameOf(v)->mhe()); }
Value gameTitle(const Value& v) { return Value::string(gameOf(v)->title()); }
void setGameTitle(const Value& o, const Value& v) { gameOf(o)->SetTitle(std::string(checkString(v))); }
Value gamePixSize(const Value& v) { return sim_frame::pixSizeOf(*gameOf(v)); }
void setGamePixSize(const Value& o, const Value& v) { sim_frame::setPixSize(*gameOf(o), v); }
Value gameBackground(const Value& v) { return sim_frame::backgroundOf(*gameOf(v)); }
void setGameBackground(const Value& o, const Value& v) { sim_frame::setBackground(*gameOf(o), v); }
Value gameView(const Value& v) { return refOrNull(gameOf(v)->view()); }
void setGameView(const Value& o, const Value& v) { gameOf(o)->SetView(objectOf<CanvasImageObj>(v)); }
Value gameWin(const Value& v) { return refOrNull(gameOf(v)->win()); }
void setGameWin(const Value& o, const Value& v) { gameOf(o)->SetWin(objectOf<WindowObj>(v)); }
Value gamePixmap(const Value& v) { return sim_frame::pixmapOf(*gameOf(v)); }
void setGamePixmap(const Value& o, const Value& v) { sim_frame::setPixmap(*gameOf(o), v); }
Value gamePainter(const Value& v) { return sim_frame::painterOf(*gameOf(v)); }
Value gameEntities(const Value& v) { return Value::object(gameOf(v)->entities()); }
Value gameTimer(const Value& v) { return sim_frame::timerOf(*gameOf(v)); }
void setGameTimer(const Value& o, const Value& v) { sim_frame::setTimer(*gameOf(o), v); }

// The index is a template argument because a class property is registered with a plain getter that
// has no room for extra data. Each number must agree with the order in sim_frame::standardSize:
// index 2, for example, is registered as PixSize640x480.
template <int I>
Value pixSizeConst(const Value&) {
  return sim_frame::standardSize(I);
}

// Makes the game but leaves out linkDelegate, which is the one difference from
// nativeNewWithDelegate on the successful path.
void nativeNewWithDelegateHidden(RunFrame* f, const TypeObjPair&) {  // ( del -- game )
  Ref<Object> del = sim_frame::popDelegate(f->ds());
  f->ds().Push(Value::object(NewSimGameWithDelegate(std::move(del))));
}

void nativeNewWithDelegate(RunFrame* f, const TypeObjPair&) {  // ( del -- game )
  Ref<Object> del = sim_frame::popDelegate(f->ds());
  // The delegate is copied and not moved, because linkDelegate still needs it below. The game has
  // to exist first, since it is the value being linked.
  Ref<SimGame> g = NewSimGameWithDelegate(del);
  try {
    sim_frame::linkDelegate(del, Value::object(g));
  } catch (...) {
    // Close runs before the exception goes on to the caller, and the push below is not reached, so
    // the script never receives a game whose linking failed.
    g->Close();  // the game is dropped: nothing of it keeps running
    throw;
  }
  f->ds().Push(Value::object(std::move(g)));
}

void nativeAddEntity(RunFrame* f, const TypeObjPair& p) {  // ( entity -- )
  Ref<SimEntity> e = popObject<SimEntity>(f->ds());
  game(p)->AddEntity(e);
}

void nativeEntitiesWithDrawerSets(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(game(p)->EntitiesWithDrawerSets());
}

void nativeStart(RunFrame*, const TypeObjPair& p) { game(p)->Start(); }
void nativeStartPaused(RunFrame*, const TypeObjPair& p) { game(p)->StartPaused(); }
void nativePause(RunFrame*, const TypeObjPair& p) { game(p)->Pause(); }
void nativeStop(RunFrame*, const TypeObjPair& p) { game(p)->Stop(); }
void nativeClose(RunFrame*, const TypeObjPair& p) { game(p)->Close(); }
void nativeSetSuspended(RunFrame* f, const TypeObjPair& p) { game(p)->SetSuspended(popBool(f->ds())); }
void nativeReprimeTimer(RunFrame*, const TypeObjPair& p) { game(p)->ReprimeTimer(); }

// ( index n -- ) for the three tick-timer makers.
template <void (SimGameFrame::*M)(int64_t, int64_t, const RunFrame*)>
void nativeTimerEvent(RunFrame* f, const TypeObjPair& p) {
  Stack<Value>& ds = f->ds();
  // The top of the stack is n, so it comes off before index, and the call then restores the
  // script's order: pushing 3 and then 60 calls the maker with index 3 and n 60. Swapping these
  // two pops would compile and silently exchange the arguments.
  int64_t n = popInt(ds);
  int64_t index = popInt(ds);
  (game(p)->*M)(index, n, f);
}

void nativeCancelTimerEvent(RunFrame* f, const TypeObjPair& p) { game(p)->CancelTimerEvent(popInt(f->ds())); }
void nativePublishEngineSpeed(RunFrame*, const TypeObjPair& p) { game(p)->PublishEngineSpeed(); }
void nativeRefreshView(RunFrame*, const TypeObjPair& p) { game(p)->RefreshView(); }

void nativeSetContentFixedSize(RunFrame* f, const TypeObjPair& p) {  // ( content -- )
  // This Ref keeps the content alive until SetContentFixedSize, which takes a raw pointer, has
  // returned.
  Ref<CanvasObject> c = popCanvasRequired(f->ds());
  game(p)->SetContentFixedSize(c.get());
}

void nativeEnsureHitBoundaries(RunFrame*, const TypeObjPair& p) { game(p)->mhe()->EnsureHitBoundaries(); }

// ( -- flag ) Whether a method that a script gave the delegate's type has
// been forgotten: the file that made the game was loaded again, or its
// mark run. The game's own handlers are gone then, so the frame step ends
// the game instead of failing on every frame.
void nativeDelegateForgotten(RunFrame* f, const TypeObjPair& p) {
  bool forgotten = false;
  const Object* del = game(p)->del().get();
  // A delegate without a type has no methods to look through, so the answer stays false.
  if (const Type* t = del ? del->WexelType() : nullptr) {
    // Instance and class methods live in separate tables and either table may be absent, so both
    // are tried and a null one is passed over.
    for (const MethodTable* table : {t->methodMetadata, t->classMethodMetadata}) {
      if (!table) continue;
      // Entries not marked isWexelMethod are ignored. One forgotten method is enough, and the flag
      // is never set back, so the order of the items does not matter.
      for (const auto& it : table->items())
        if (it.Value && it.Value->isWexelMethod && it.Value->Forgotten()) forgotten = true;
    }
  }
  f->ds().Push(Value::boolean(forgotten));
}

constexpr NativeMember kClassMethods[] = {
    {"_newWithDelegate", nativeNewWithDelegateHidden},
    {"newWithDelegate", nativeNewWithDelegate},
};

// The three timer rows share one template. The member pointer is fixed at compile time, which
// gives each row a function of its own with the common native signature.
constexpr NativeMember kMethods[] = {
    {"addEntity", nativeAddEntity},
    {"entitiesWithDrawerSets", nativeEntitiesWithDrawerSets},
    {"start", nativeStart},
    {"startPaused", nativeStartPaused},
    {"pause", nativePause},
    {"stop", nativeStop},
    {"close", nativeClose},
    {"setSuspended", nativeSetSuspended},
    {"reprimeTimer", nativeReprimeTimer},
    {"timerEventAfter", nativeTimerEvent<&SimGameFrame::TimerEventAfter>},
    {"timerEventAt", nativeTimerEvent<&SimGameFrame::TimerEventAt>},
    {"timerEventEvery", nativeTimerEvent<&SimGameFrame::TimerEventEvery>},
    {"cancelTimerEvent", nativeCancelTimerEvent},
    {"_publishEngineSpeed", nativePublishEngineSpeed},
    {"refreshView", nativeRefreshView},
    {"_setContentFixedSize", nativeSetContentFixedSize},
    {"_ensureHitBoundaries", nativeEnsureHitBoundaries},
    {"_delegateForgotten", nativeDelegateForgotten},
};

}  // namespace

// Properties registered without a setter, such as del, clock and entities, can only be read by
// scripts under that name.
void registerSimGameType() {
  Type* t = NewRegisteringType(SimGame::kHostName, nullZero, MakePointerTypeCheckCoerce<SimGame>(SimGame::kHostName));
  t->registerNativeClassMethods(kClassMethods);
  t->registerClassProperty("PixSize480x480", "Size", pixSizeConst<0>);
  t->registerClassProperty("PixSize576x576", "Size", pixSizeConst<1>);
  t->registerClassProperty("PixSize640x480", "Size", pixSizeConst<2>);
  t->registerClassProperty("PixSize768x576", "Size", pixSizeConst<3>);
  t->registerClassProperty("PixSize768x768", "Size", pixSizeConst<4>);
  t->registerClassProperty("PixSize1024x768", "Size", pixSizeConst<5>);
  t->registerClassProperty("PixSize1280x720", "Size", pixSizeConst<6>);
  t->registerClassProperty("PixSize1920x1080", "Size", pixSizeConst<7>);
  t->registerProperty("del", "TypedObject", gameDel);
  t->registerProperty("clock", "SimClock", gameClock);
  t->registerProperty("ticks", "Int", gameTicks);
  t->registerProperty("options", "SimGameOptions", gameOptions);
  t->registerProperty("mhe", "SimMHEngine", gameMhe);
  t->registerProperty("title", "String", gameTitle, setGameTitle);
  t->registerProperty("pixSize", "Size", gamePixSize, setGamePixSize);
  t->registerProperty("backgroundColor", "Color", gameBackground, setGameBackground);
  t->registerProperty("view", "CanvasImage", gameView);
  t->registerProperty("win", "Window", gameWin);
  t->registerProperty("pixmap", "Pixmap", gamePixmap);
  t->registerProperty("painter", "Painter", gamePainter);
  t->registerProperty("entities", "SimEntityList", gameEntities);
  // The underscored names reuse the getters of view, win and pixmap and add the setters, so the
  // public names stay read-only while both read the same state. The timer has only an underscored
  // name.
  t->registerProperty("_view", "CanvasImage", gameView, setGameView);
  t->registerProperty("_win", "Window", gameWin, setGameWin);
  t->registerProperty("_pixmap", "Pixmap", gamePixmap, setGamePixmap);
  t->registerProperty("_timer", "EventTimer", gameTimer, setGameTimer);
  t->registerNativeMethods(kMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // WexelType() returns this pointer, which is null until now, so no game should be created before
  // this line has run.
  SimGame::languageType = t;
  // Blit drawers draw an entity at its anchor into its game's raster.
  sim_frame::installSpritePlace(classIdOf<SimGame>());
}

}  // namespace wexel::gui
