// RichText: a read-only view of text, plain or rendered from Markdown.
#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "wexelgui/lumoui/binding.h"
#include "wexelgui/qt/rich_text.h"

namespace wexel::gui {

namespace {

class RichTextObj final : public WidgetObj {
 public:
  static constexpr const char* kHostName = "RichText";
  explicit RichTextObj(std::shared_ptr<lumo::RichText> r) : WidgetObj(classIdOf<RichTextObj>(), std::move(r)) {}
  // The cast is unchecked. It holds because the constructor accepts only a lumo::RichText record,
  // so keep that parameter type if the class grows.
  lumo::RichText& view() const noexcept { return static_cast<lumo::RichText&>(*widget); }
};

void setText(RunFrame* f, const TypeObjPair& p) {  // ( text -- )
  // The receiver arrives in p and not on the stack, so the text is the only value taken off here.
  std::string text = popText(f->ds());
  self<RichTextObj>(p)->view().setText(std::move(text));
}

void parseMarkdown(RunFrame* f, const TypeObjPair& p) {  // ( markdown -- )
  std::string md = popText(f->ds());
  self<RichTextObj>(p)->view().setMarkdown(std::move(md));
}

// Both class methods end here and differ only in the flag, which goes to the record's constructor.
// The binding object keeps no mode of its own, so setText and parseMarkdown can be called on a
// view made either way.
void pushRichText(RunFrame* f, bool markdown) {  // ( text -- richText )
  std::string text = popText(f->ds());
  auto rec = std::make_shared<lumo::RichText>(std::move(text), markdown);
  f->ds().Push(Value::object(makeRef<RichTextObj>(std::move(rec))));
}

void newWithText(RunFrame* f, const TypeObjPair&) { pushRichText(f, false); }
void newFromMarkdown(RunFrame* f, const TypeObjPair&) { pushRichText(f, true); }

constexpr NativeMember kMethods[] = {{"setText", setText}, {"parseMarkdown", parseMarkdown}};
constexpr NativeMember kClassMethods[] = {{"newWithText", newWithText}, {"newFromMarkdown", newFromMarkdown}};

}  // namespace

void registerRichTextType() {
  Type* t = newWidgetType<RichTextObj>();
  t->registerNativeMethods(kMethods);
  t->registerNativeClassMethods(kClassMethods);
  finishCanvasType<RichTextObj>(t);
}

}  // namespace wexel::gui
