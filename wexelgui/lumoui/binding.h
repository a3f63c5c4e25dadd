// What every binding of our desktop toolkit shares: the host classes over
// toolkit records, how their types are made and registered, how a handler
// becomes events on the process's queue, and the operand checks that the
// members repeat.
//
// A binding member takes and checks all its operands before it touches a
// record, so a failing member changes no widget.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "wexelgui/lumoui/lumo_types.h"
#include "wexelgui/qt/widget.h"

namespace wexel::gui {

// ---------------------------------------------------------------- host classes

// A canvas object over one toolkit widget record. Each binding type derives
// its own final class (its class id maps to its language type).
class WidgetObj : public CanvasObject {
 public:
  // caps: kCapTyped for a class that reports its own language type.
  WidgetObj(uint32_t classId, std::shared_ptr<lumo::Widget> w, uint32_t caps = 0) noexcept
      : CanvasObject(classId, caps), widget(std::move(w)) {}
  bool canvasVisible() const override { return widget->visible(); }
  void setCanvasVisible(bool v) override { widget->setVisible(v); }
  void canvasRefresh() override { widget->refresh(); }
  bool canvasDisabled() const override { return widget->disabled(); }
  void setCanvasDisabled(bool d) override { widget->setDisabled(d); }

  const std::shared_ptr<lumo::Widget> widget;
};

// The toolkit record that shows a canvas object in a window or container
// (a widget's own record, or a menu bar's stand-in).
std::shared_ptr<lumo::Widget> shownRecordOf(CanvasObject* c);
std::vector<std::shared_ptr<lumo::Widget>> shownRecordsOf(const std::vector<Ref<CanvasObject>>& objs);

// ---------------------------------------------------------------- types

// A binding type over host class T (T::kHostName): null or exactly T.
template <class T>
Type* newWidgetType() {
  return NewRegisteringType(T::kHostName, MakeHostTypeZero<T>(), MakeHostTypeCheckCoerce<T>(T::kHostName));
}

// Gives the type its ordinal and maps host class T to it.
template <class T>
void finishWidgetType(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  RegisterHostType<T>(t);
}

// A widget type over T that can be placed in a window: Canvas applied
// after its own members (and Disableable when `disableable`), then
// finished.
template <class T>
void finishCanvasType(Type* t, bool disableable = false) {
  applyCanvasMixin(t, classIdOf<T>());
  if (disableable) applyDisableableMixin(t, classIdOf<T>());
  finishWidgetType<T>(t);
}

// ---------------------------------------------------------------- events

// Posts one Event {source, handler, index, params} to the process's event
// queue. Called on the GUI thread (or a timer thread); never waits on the
// GUI thread: a full queue keeps the event, in order, until there is room.
using MintEventFn = std::function<void(const Value& source, std::vector<Value> params)>;

// The one way a widget's handler becomes events: a KeptHandler (made from
// the frame of the task that binds it, references.h), so the events run
// under that task's rights whoever runs the loop; and its index.
MintEventFn HandlerMintEventFn(KeptHandler handler, int64_t index);

// Pops ( handler index -- ) from the frame's data stack: index an Int,
// handler a MethodRef. The events run under the frame's task's rights.
MintEventFn popHandler(RunFrame* f);

// ---------------------------------------------------------------- operands

// Pops a numeric operand (Int, Uint or Float) as a Float:
// "Float.checkCoerceNumericToFloat: value %T is not numeric".
double popNumericFloat(Stack<Value>& ds);

// Pops a canvas object: null gives none / fails ("want lumo.CanvasObject,
// got nil"); another value fails ("want lumo.CanvasObject, got %T").
Ref<CanvasObject> popCanvasOrNil(Stack<Value>& ds);
Ref<CanvasObject> popCanvasRequired(Stack<Value>& ds);
// Pops a List of canvas objects.
std::vector<Ref<CanvasObject>> popCanvasList(Stack<Value>& ds);

// The receiver of an instance member as host class T.
template <class T>
T* self(const TypeObjPair& p) {
  return receiverAs<T>(p);
}

}  // namespace wexel::gui
