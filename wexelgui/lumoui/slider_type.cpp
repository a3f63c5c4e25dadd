// Slider: a float value between a minimum and a maximum, moved in steps.
// A move posts an Event {the slider, its handler, its index, [the value as
// a Float]}; a value a script stores is kept as it is and shown at the
// next refresh, without an event.
#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "wexelgui/lumoui/event_source.h"
#include "wexelgui/qt/slider.h"

namespace wexel::gui {

namespace {

class SliderObj final : public SourcedWidgetObj {
 public:
  static constexpr const char* kHostName = "Slider";
  SliderObj(std::shared_ptr<lumo::Slider> s, std::shared_ptr<EventSource> src)
      : SourcedWidgetObj(classIdOf<SliderObj>(), std::move(s), std::move(src)) {}
  lumo::Slider& slider() const noexcept { return static_cast<lumo::Slider&>(*widget); }
  // Refreshing shows the value a script stored.
  void canvasRefresh() override { slider().showValue(); }
};

// Int (to the nearest float), Uint (as unsigned) or Float; anything else
// fails with "Slider: expected numeric, got %T".
double sliderNumeric(const Value& v) {
  switch (v.kind()) {
    case Kind::Float: return v.asFloat();
    case Kind::Int: return double(v.asInt());
    case Kind::Uint: return double(v.asUint());
    default: raiseLabelledMismatch("Slider: expected numeric, got %T", v);
  }
}

double popSliderNumeric(Stack<Value>& ds) {
  double x = sliderNumeric(ds.Peek());
  ds.Drop();
  return x;
}

SliderObj* receiver(const Value& obj) { return receiverAs<SliderObj>(TypeObjPair{obj, nullptr}); }

Value sliderMin(const Value& obj) { return Value::floating(receiver(obj)->slider().min()); }
Value sliderMax(const Value& obj) { return Value::floating(receiver(obj)->slider().max()); }
Value sliderStep(const Value& obj) { return Value::floating(receiver(obj)->slider().step()); }
Value sliderValue(const Value& obj) { return Value::floating(receiver(obj)->slider().value()); }
void setSliderValue(const Value& obj, const Value& v) {
  SliderObj* s = receiver(obj);
  s->slider().setValue(sliderNumeric(v));
}

// ( handler index -- ): a callback that posts the value with the slider as
// the source.
lumo::Slider::ValueCallback popValueCallback(RunFrame* f, SliderObj* s) {
  MintEventFn mint = popHandler(f);
  return [mint = std::move(mint), source = s->source](double v) { mint(source->value(), {Value::floating(v)}); };
}

void setOnChanged(RunFrame* f, const TypeObjPair& p) {
  SliderObj* s = receiverAs<SliderObj>(p);
  s->slider().setOnChanged(popValueCallback(f, s));
}

void setOnChangeEnded(RunFrame* f, const TypeObjPair& p) {
  SliderObj* s = receiverAs<SliderObj>(p);
  s->slider().setOnChangeEnded(popValueCallback(f, s));
}

void resize(RunFrame* f, const TypeObjPair& p) {  // ( width height -- )
  Stack<Value>& ds = f->ds();
  auto h = float(popNumericFloat(ds));
  auto w = float(popNumericFloat(ds));
  receiverAs<SliderObj>(p)->slider().resize(w, h);
}

void sliderNew(RunFrame* f, const TypeObjPair&) {  // ( min max step -- slider )
  Stack<Value>& ds = f->ds();
  double step = popSliderNumeric(ds);
  double max = popSliderNumeric(ds);
  double min = popSliderNumeric(ds);
  auto rec = std::make_shared<lumo::Slider>(min, max, step);
  ds.Push(Value::object(newSourcedObj<SliderObj>(std::move(rec), std::make_shared<EventSource>())));
}

constexpr NativeMember kMethods[] = {
    {"setOnChanged", setOnChanged},
    {"setOnChangeEnded", setOnChangeEnded},
    {"resize", resize},
};
constexpr NativeMember kClassMethods[] = {{"new", sliderNew}};

}  // namespace

void registerSliderType() {
  Type* t = newWidgetType<SliderObj>();
  t->registerProperty("min", "Float", sliderMin);
  t->registerProperty("max", "Float", sliderMax);
  t->registerProperty("value", "Float", sliderValue, setSliderValue);
  t->registerProperty("step", "Float", sliderStep);
  t->registerNativeMethods(kMethods);
  t->registerNativeClassMethods(kClassMethods);
  finishCanvasType<SliderObj>(t, true);
}

}  // namespace wexel::gui
