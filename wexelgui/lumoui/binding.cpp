/*
 * Turns operands on a task's data stack into toolkit records and event callbacks for the binding
 * types. The pop helpers check the top value and then drop it, while popHandler joins a handler
 * and its index into a callback that posts through the GUI queue.
 */
#include "wexelgui/lumoui/binding.h"

#include "internal/core/collections/list.h"
#include "wexelembed/embed.h"
#include "wexelgui/qt/app.h"

namespace wexel::gui {

std::shared_ptr<lumo::Widget> shownRecordOf(CanvasObject* c) {
  if (!c) return nullptr;
  // A menu bar is tested for first because the cast below is unchecked: whatever else arrives here
  // must be a WidgetObj.
  if (auto* m = dynamic_cast<MenuBarObj*>(c)) return m->shownRecord();
  return static_cast<WidgetObj*>(c)->widget;
}

// Keeps the order and length of objs; a null object leaves a null record in its place.
std::vector<std::shared_ptr<lumo::Widget>> shownRecordsOf(const std::vector<Ref<CanvasObject>>& objs) {
  std::vector<std::shared_ptr<lumo::Widget>> out;
  out.reserve(objs.size());
  for (const Ref<CanvasObject>& o : objs) out.push_back(shownRecordOf(o.get()));
  return out;
}

MintEventFn HandlerMintEventFn(KeptHandler handler, int64_t index) {
  EventTryPoster post = NewHandlerEventTryPoster(std::move(handler), index);
  // postFromGui keeps events in order and never blocks the GUI thread;
  // called on another thread (a timer's), it hands the post over to it.
  return [post = std::move(post)](const Value& source, std::vector<Value> params) {
    // post is copied, not moved, because the callback can fire many times.
    lumo::postFromGui([post, source, params = std::move(params)] { return post(source, params); });
  };
}

MintEventFn popHandler(RunFrame* f) {
  Stack<Value>& ds = f->ds();
  // The index lies on top of the handler, so it is popped first.
  int64_t index = popInt(ds);
  return HandlerMintEventFn(popKeptHandler(f), index);
}

double popNumericFloat(Stack<Value>& ds) {
  double x = checkCoerceNumericToFloat(ds.Peek());
  ds.Drop();
  return x;
}

Ref<CanvasObject> popCanvasOrNil(Stack<Value>& ds) {
  // The Ref takes hold of the object before Drop releases the stack's hold on it.
  Ref<CanvasObject> c(canvasObjectOrNil(ds.Peek()));
  ds.Drop();
  return c;
}

Ref<CanvasObject> popCanvasRequired(Stack<Value>& ds) {
  Ref<CanvasObject> c(canvasObjectRequired(ds.Peek()));
  ds.Drop();
  return c;
}

std::vector<Ref<CanvasObject>> popCanvasList(Stack<Value>& ds) {
  // v may refer to the stack's own slot, so the drop waits until the list has been read.
  const Value& v = ds.Peek();
  if (!v.objectAs<AnyList>()) raiseTypeMismatch("*List", v);
  std::vector<Ref<CanvasObject>> out = canvasObjectsFromList(v);
  ds.Drop();
  return out;
}

}  // namespace wexel::gui
