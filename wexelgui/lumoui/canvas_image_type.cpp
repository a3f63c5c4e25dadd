#include "wexelgui/lumoui/canvas_image_type.h"

#include <optional>
#include <utility>

#include "internal/core/value/references.h"
#include "wexelembed/embed.h"
#include "wexelembed/pictures.h"
#include "wexelgui/lumoui/keys.h"

namespace wexel::gui {

CanvasImageObj::CanvasImageObj(Value image, std::shared_ptr<lumo::CanvasImage> canvas) noexcept
    : WidgetObj(classIdOf<CanvasImageObj>(), std::move(canvas), kCapTyped), image(std::move(image)) {}

void CanvasImageObj::Refresh() {
  // new made sure the value is a picture.
  std::optional<PictureRows> rows = PictureRows::Of(image);
  if (!rows) return;
  canvas().showPixels(rows->width(), rows->height(), [&](int64_t y, uint8_t* out) { rows->readRow(y, out); });
}

void CanvasImageObj::SetCursorShape(int64_t shape) {
  if (canvas().setCursorShape(shape)) Refresh();
}

Ref<CanvasImageObj> NewCanvasImage(const Value& image) {
  if (!PictureRows::Of(image)) raiseTypeMismatch("*Image", image);
  Ref<CanvasImageObj> obj = makeRef<CanvasImageObj>(image, std::make_shared<lumo::CanvasImage>());
  obj->Refresh();
  return obj;
}

namespace {

CanvasImageObj* canvasOf(const TypeObjPair& p) { return self<CanvasImageObj>(p); }
CanvasImageObj* canvasOf(const Value& v) { return self<CanvasImageObj>(TypeObjPair{v, nullptr}); }

// The callbacks of one handler: each posts an Event {the canvas, the
// handler, its index, params}. A handler that is not a MethodRef gives no
// callback. The canvas holds its callbacks and they hold the canvas (their
// events' source): a canvas with handlers stays alive until they are
// cleared.
struct HandlerArg {
  KeptHandler handler;
  int64_t index = 0;
  bool set() const noexcept { return bool(handler); }
};

// The handler keeps the rights of the frame's task, so its events run
// under them whoever runs the loop.
HandlerArg popHandlerArg(RunFrame* f) {
  Stack<Value>& ds = f->ds();
  HandlerArg h;
  h.index = popInt(ds);
  h.handler = keepHandlerOrNone(f, ds.Peek());
  ds.Drop();
  return h;
}

// The callbacks of a popped handler (kept with its maker's rights); none
// for a handler that is unset.
lumo::CanvasImage::PointerFn mintMouseEventFn(const HandlerArg& h, const Value& source) {
  if (!h.set()) return nullptr;
  return [mint = HandlerMintEventFn(h.handler, h.index), source](const lumo::PointerEvent& e) {
    mint(source, {newMouseEvent(MouseEventData{e.absX, e.absY, e.x, e.y, e.button, e.modifier})});
  };
}

lumo::CanvasImage::LeaveFn mintMouseOutFn(const HandlerArg& h, const Value& source) {
  if (!h.set()) return nullptr;
  return [mint = HandlerMintEventFn(h.handler, h.index), source] { mint(source, {}); };
}

lumo::CanvasImage::WheelFn mintScrollEventFn(const HandlerArg& h, const Value& source) {
  if (!h.set()) return nullptr;
  return [mint = HandlerMintEventFn(h.handler, h.index), source](const lumo::WheelEvent& e) {
    mint(source, {newScrollEvent(ScrollEventData{e.absX, e.absY, e.x, e.y, e.dx, e.dy})});
  };
}

template <int64_t N>
Value intConst(const Value&) {
  return Value::integer(N);
}

Value cursorShape(const Value& obj) { return Value::integer(canvasOf(obj)->canvas().cursorShape()); }
void setCursorShape(const Value& obj, const Value& v) {
  int64_t shape = checkInt(v);
  canvasOf(obj)->SetCursorShape(shape);
}

void nativeSetOnMouseDownUp(RunFrame* f, const TypeObjPair& p) {
  // ( handlerDown indexDown handlerUp indexUp -- )
  HandlerArg up = popHandlerArg(f);
  HandlerArg down = popHandlerArg(f);
  CanvasImageObj* c = canvasOf(p);
  Value source = Value::object(c);
  c->canvas().setOnMouseDownUp(mintMouseEventFn(down, source), mintMouseEventFn(up, source));
}

void nativeSetOnMouseInMovedOut(RunFrame* f, const TypeObjPair& p) {
  // ( handlerIn indexIn handlerMoved indexMoved handlerOut indexOut -- )
  HandlerArg out = popHandlerArg(f);
  HandlerArg moved = popHandlerArg(f);
  HandlerArg in = popHandlerArg(f);
  CanvasImageObj* c = canvasOf(p);
  Value source = Value::object(c);
  c->canvas().setOnMouseInMovedOut(mintMouseEventFn(in, source), mintMouseEventFn(moved, source),
                                   mintMouseOutFn(out, source));
}

void nativeSetOnMouseScrolled(RunFrame* f, const TypeObjPair& p) {  // ( handler index -- )
  HandlerArg h = popHandlerArg(f);
  CanvasImageObj* c = canvasOf(p);
  c->canvas().setOnMouseScrolled(mintScrollEventFn(h, Value::object(c)));
}

void nativeNew(RunFrame* f, const TypeObjPair&) {  // ( image -- canvasImage )
  Stack<Value>& ds = f->ds();
  Ref<CanvasImageObj> c = NewCanvasImage(ds.Peek());
  ds.Drop();
  ds.Push(Value::object(c));
}

struct ClassConst {
  const char* name;
  Value (*get)(const Value&);
};
constexpr ClassConst kCursorConsts[] = {
    {"cursorDefault", intConst<0>},    {"cursorText", intConst<1>},       {"cursorCrosshair", intConst<2>},
    {"cursorPointer", intConst<3>},    {"cursorHResize", intConst<4>},    {"cursorVResize", intConst<5>},
    {"cursorNESWResize", intConst<6>}, {"cursorNWSEResize", intConst<7>}, {"cursorHidden", intConst<8>},
};
static_assert(std::size(kCursorConsts) == lumo::kCursorShapes);

constexpr NativeMember kMethods[] = {
    {"setOnMouseDownUp", nativeSetOnMouseDownUp},
    {"setOnMouseInMovedOut", nativeSetOnMouseInMovedOut},
    {"setOnMouseScrolled", nativeSetOnMouseScrolled},
};
constexpr NativeMember kClassMethods[] = {{"new", nativeNew}};

}  // namespace

void registerCanvasImageType() {
  Type* t = NewRegisteringType(CanvasImageObj::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<CanvasImageObj>(CanvasImageObj::kHostName));
  for (const ClassConst& c : kCursorConsts) t->registerClassProperty(c.name, "Int", c.get);
  t->registerProperty("cursorShape", "Int", cursorShape, setCursorShape);
  t->registerNativeMethods(kMethods);
  t->registerNativeClassMethods(kClassMethods);
  // A record that reports its own type: the Canvas mixin without a host-type
  // mapping.
  applyCanvasMixin(t, classIdOf<CanvasImageObj>());
  GetTypeRegistrar()->RegisterCurrentType(t);
  CanvasImageObj::languageType = t;
}

}  // namespace wexel::gui
