/*
 * Builds layouts and container widgets for scripts from the values on the run frame's stack. A
 * constructor pops its arguments from the top, so in the reverse of the order its stack note
 * gives, makes a lumo record from the records of the canvas values, and pushes a new value over
 * it. Box, Border, Grid and FormLayout have no values of their own: each ends in pushContainer and
 * yields a ContainerObj. Split, Scroll, AppTabs and Accordion push their own types, whose instance
 * methods change the record behind the receiver. The register functions at the end bind the script
 * names to these functions through constant tables.
 */
#include "wexelgui/lumoui/container_types.h"

#include "internal/core/collections/list.h"
#include "internal/core/value/fmt.h"

namespace wexel::gui {

namespace {

// The last step of all four layout classes. The record is moved into a fresh ContainerObj, so a
// script sees the same type whichever layout built it.
void pushContainer(RunFrame* f, std::shared_ptr<lumo::Widget> record) {
  f->ds().Push(Value::object(makeRef<ContainerObj>(std::move(record))));
}

// ---------------------------------------------------------------- Box

void boxNew(RunFrame* f, bool horizontal) {  // ( objects -- container )
  // The Refs keep the items alive while their records are gathered, though the list has left the
  // stack.
  std::vector<Ref<CanvasObject>> objs = popCanvasList(f->ds());
  pushContainer(f, lumo::newBox(horizontal, shownRecordsOf(objs)));
}
void boxNewV(RunFrame* f, const TypeObjPair&) { boxNew(f, false); }
void boxNewH(RunFrame* f, const TypeObjPair&) { boxNew(f, true); }

// ---------------------------------------------------------------- Border

void borderNew(RunFrame* f, const TypeObjPair&) {  // ( top bottom left right center -- container )
  Stack<Value>& ds = f->ds();
  // The last argument pushed is on top, so the slots come off as center, right, left, bottom, top,
  // and the call below puts them back in the order of the stack note. All five have the same type,
  // so a swap here would compile and show widgets in the wrong places. A slot may be nil.
  Ref<CanvasObject> center = popCanvasOrNil(ds);
  Ref<CanvasObject> right = popCanvasOrNil(ds);
  Ref<CanvasObject> left = popCanvasOrNil(ds);
  Ref<CanvasObject> bottom = popCanvasOrNil(ds);
  Ref<CanvasObject> top = popCanvasOrNil(ds);
  pushContainer(f, lumo::newBorder(shownRecordOf(top.get()), shownRecordOf(bottom.get()), shownRecordOf(left.get()),
                                   shownRecordOf(right.get()), shownRecordOf(center.get())));
}

// ---------------------------------------------------------------- Grid

void gridNew(RunFrame* f, bool byRows) {  // ( count objects -- container )
  Stack<Value>& ds = f->ds();
  std::vector<Ref<CanvasObject>> objs = popCanvasList(ds);
  // The count lies under the list, so it is popped second. It counts rows when byRows is true and
  // columns when it is false.
  int64_t count = popInt(ds);
  pushContainer(f, lumo::newGrid(byRows, count, shownRecordsOf(objs)));
}
void gridNewColumns(RunFrame* f, const TypeObjPair&) { gridNew(f, false); }
void gridNewRows(RunFrame* f, const TypeObjPair&) { gridNew(f, true); }

// ---------------------------------------------------------------- FormLayout

void formLayoutNew(RunFrame* f, const TypeObjPair&) {  // ( objects -- container )
  Stack<Value>& ds = f->ds();
  // Only a peek: popCanvasList still has to find the list on the stack. Both list and l refer to
  // that value, so neither may be used once it has been popped.
  const Value& list = ds.Peek();
  const AnyList* l = list.objectAs<AnyList>();
  if (!l) raiseTypeMismatch("*List", list);
  // Before any item is looked at.
  if (l->Len() % 2 != 0) raisef("FormLayout.new: objs length %d must be even (label/widget pairs)", l->Len());
  // Here the length is even: three objects have raised, as 3 % 2 is 1, while an empty list passes
  // and gives a form without pairs.
  std::vector<Ref<CanvasObject>> objs = popCanvasList(ds);
  pushContainer(f, lumo::newForm(shownRecordsOf(objs)));
}

// ---------------------------------------------------------------- Split

void splitSetOffset(RunFrame* f, const TypeObjPair& p) {  // ( offset -- )
  double offset = popFloat(f->ds());
  self<SplitObj>(p)->split().setOffset(offset);
}

void splitNew(RunFrame* f, bool horizontal) {  // ( leading trailing -- split )
  Stack<Value>& ds = f->ds();
  // Both sides are required, unlike the slots of a Border; the trailing one is on top.
  Ref<CanvasObject> trailing = popCanvasRequired(ds);
  Ref<CanvasObject> leading = popCanvasRequired(ds);
  auto record = std::make_shared<lumo::Split>(horizontal, shownRecordOf(leading.get()), shownRecordOf(trailing.get()));
  // Pushed as a SplitObj rather than a Container, because setOffset needs a receiver whose record
  // is known to be a lumo::Split.
  ds.Push(Value::object(makeRef<SplitObj>(std::move(record))));
}
void splitNewH(RunFrame* f, const TypeObjPair&) { splitNew(f, true); }
void splitNewV(RunFrame* f, const TypeObjPair&) { splitNew(f, false); }

// ---------------------------------------------------------------- Scroll

void scrollNew(RunFrame* f, const TypeObjPair&) {  // ( content -- scroll )
  Stack<Value>& ds = f->ds();
  Ref<CanvasObject> content = popCanvasRequired(ds);
  ds.Push(Value::object(makeRef<ScrollObj>(std::make_shared<lumo::Scroll>(shownRecordOf(content.get())))));
}

void scrollSetMinSize(RunFrame* f, const TypeObjPair& p) {  // ( width height -- )
  Stack<Value>& ds = f->ds();
  // The height is on top: after pushing 300 and then 200, the width is 300 and the height 200.
  // Both are narrowed to float.
  float height = float(popNumericFloat(ds));
  float width = float(popNumericFloat(ds));
  self<ScrollObj>(p)->scroll().setMinSize(width, height);
}

// ---------------------------------------------------------------- AppTabs

AppTabsObj* tabsOf(const Value& obj) { return receiverAs<AppTabsObj>(TypeObjPair{obj, nullptr}); }

Value appTabsSelectedIndex(const Value& obj) { return Value::integer(tabsOf(obj)->tabs().selectedIndex()); }
// The receiver is resolved before the value is checked, so a wrong receiver is reported first. The
// index goes to the record as given.
void setAppTabsSelectedIndex(const Value& obj, const Value& v) {
  AppTabsObj* t = tabsOf(obj);
  t->tabs().select(checkInt(v));
}

void appTabsAppend(RunFrame* f, const TypeObjPair& p) {  // ( title content -- )
  Stack<Value>& ds = f->ds();
  // Both arguments are popped and checked before the record is touched, so a mismatch leaves the
  // tabs as they were.
  Ref<CanvasObject> content = popCanvasRequired(ds);
  std::string title = popText(ds);
  self<AppTabsObj>(p)->tabs().append(std::move(title), shownRecordOf(content.get()));
}

// Starts without tabs; a script adds them with append.
void appTabsNew(RunFrame* f, const TypeObjPair&) {  // ( -- tabs )
  f->ds().Push(Value::object(makeRef<AppTabsObj>(std::make_shared<lumo::Tabs>())));
}

// ---------------------------------------------------------------- Accordion

void accordionAppend(RunFrame* f, const TypeObjPair& p) {  // ( title detail -- )
  Stack<Value>& ds = f->ds();
  // The title's check comes first, though the detail is taken first.
  Value detail = ds.Pop();
  std::string title = popText(ds);
  // c is a bare pointer to the object that detail holds. detail stays in scope to the end of the
  // function and so keeps the object alive until append has been given its record.
  CanvasObject* c = asCanvasObject(detail);
  if (!c) raiseLabelledMismatch("Accordion.append: detail is %T, want lumo.CanvasObject", detail);
  self<AccordionObj>(p)->accordion().append(std::move(title), shownRecordOf(c));
}

void accordionNew(RunFrame* f, const TypeObjPair&) {  // ( -- accordion )
  f->ds().Push(Value::object(makeRef<AccordionObj>(std::make_shared<lumo::Accordion>())));
}

constexpr NativeMember kBoxClassMethods[] = {{"newV", boxNewV}, {"newH", boxNewH}};
constexpr NativeMember kBorderClassMethods[] = {{"new", borderNew}};
constexpr NativeMember kGridClassMethods[] = {{"newColumns", gridNewColumns}, {"newRows", gridNewRows}};
constexpr NativeMember kFormLayoutClassMethods[] = {{"new", formLayoutNew}};
constexpr NativeMember kSplitMethods[] = {{"setOffset", splitSetOffset}};
constexpr NativeMember kSplitClassMethods[] = {{"newH", splitNewH}, {"newV", splitNewV}};
constexpr NativeMember kScrollClassMethods[] = {{"new", scrollNew}};
constexpr NativeMember kScrollMethods[] = {{"setMinSize", scrollSetMinSize}};
constexpr NativeMember kAppTabsMethods[] = {{"append", appTabsAppend}};
constexpr NativeMember kAppTabsClassMethods[] = {{"new", appTabsNew}};
constexpr NativeMember kAccordionMethods[] = {{"append", accordionAppend}};
constexpr NativeMember kAccordionClassMethods[] = {{"new", accordionNew}};

// A layout class: class methods only, no values.
void registerLayoutClass(const char* name, std::span<const NativeMember> classMethods) {
  // These classes have no value class to hand to the finishCanvasType template, so the type is
  // registered directly, after its class methods are in place.
  Type* t = newClassOnlyType(name);
  t->registerNativeClassMethods(classMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
}

}  // namespace

void registerBoxType() { registerLayoutClass("Box", kBoxClassMethods); }
void registerBorderType() { registerLayoutClass("Border", kBorderClassMethods); }
void registerGridType() { registerLayoutClass("Grid", kGridClassMethods); }
void registerFormLayoutType() { registerLayoutClass("FormLayout", kFormLayoutClassMethods); }

// No constructor is registered here: scripts get a Container from the class methods of Box,
// Border, Grid and FormLayout.
void registerContainerType() {
  Type* t = newWidgetType<ContainerObj>();
  finishCanvasType<ContainerObj>(t);
}

// As in the functions below, members are added between newWidgetType and finishCanvasType.
void registerSplitType() {
  Type* t = newWidgetType<SplitObj>();
  t->registerNativeMethods(kSplitMethods);
  t->registerNativeClassMethods(kSplitClassMethods);
  finishCanvasType<SplitObj>(t);
}

void registerScrollType() {
  Type* t = newWidgetType<ScrollObj>();
  t->registerNativeClassMethods(kScrollClassMethods);
  t->registerNativeMethods(kScrollMethods);
  finishCanvasType<ScrollObj>(t);
}

void registerAppTabsType() {
  Type* t = newWidgetType<AppTabsObj>();
  t->registerProperty("selectedIndex", "Int", appTabsSelectedIndex, setAppTabsSelectedIndex);
  t->registerNativeMethods(kAppTabsMethods);
  t->registerNativeClassMethods(kAppTabsClassMethods);
  finishCanvasType<AppTabsObj>(t);
}

void registerAccordionType() {
  Type* t = newWidgetType<AccordionObj>();
  t->registerNativeMethods(kAccordionMethods);
  t->registerNativeClassMethods(kAccordionClassMethods);
  finishCanvasType<AccordionObj>(t);
}

}  // namespace wexel::gui
