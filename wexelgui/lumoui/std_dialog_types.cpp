// The standard dialogs over a script's Window: information, confirmation,
// colour and files. Every member is modal: it checks its operands, shows
// its dialog and blocks the calling task until the user closes it, then
// pushes the answer. The save members hand back an open writer on the
// chosen file; the script writes it and closes it.
#include "wexelgui/lumoui/std_dialog_types.h"

#include <any>
#include <memory>
#include <string>

#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/embed.h"
#include "wexelembed/pictures.h"
#include "wexelembed/script_files.h"
#include "wexelgui/lumoui/lumo_types.h"
#include "wexelgui/lumoui/modal_support.h"
#include "wexelgui/qt/std_dialogs.h"

namespace wexel::gui {

namespace {

// ( parent title message -- ): message and title Strings, then the parent,
// all checked before anything is shown.
struct Asked {
  Ref<WindowObj> parent;
  std::string title, message;
};

Asked popAsked(Stack<Value>& ds) {
  Asked a;
  a.message = popText(ds);
  a.title = popText(ds);
  a.parent = popDialogParent(ds);
  return a;
}

void informationShow(RunFrame* f, const TypeObjPair&) {  // ( parent title message -- )
  Asked a = popAsked(f->ds());
  (void)modalAnswer(f, lumo::showInformation(a.parent->win, a.title, a.message));
}

void confirmationShow(RunFrame* f, const TypeObjPair&) {  // ( parent title message -- choice )
  Asked a = popAsked(f->ds());
  std::optional<lumo::ModalResult> answer = modalAnswer(f, lumo::showConfirmation(a.parent->win, a.title, a.message));
  if (!answer) return;
  lumo::ModalResult& r = *answer;
  f->ds().Push(Value::integer(r.closerIndex));
}

void colorShow(RunFrame* f, const TypeObjPair&) {  // ( parent title message -- color true | false )
  Asked a = popAsked(f->ds());
  std::optional<lumo::ModalResult> answer = modalAnswer(f, lumo::showColorPicker(a.parent->win, a.title, a.message));
  if (!answer) return;
  lumo::ModalResult& r = *answer;
  const auto* c = std::any_cast<lumo::StraightRgba>(&r.data);
  if (r.closerIndex != 1 || !c) return f->ds().Push(Value::boolean(false));
  f->ds().Push(NewColorValue(c->r, c->g, c->b, c->a));
  f->ds().Push(Value::boolean(true));
}

// ( parent -- path ): the chosen path, "" when cancelled.
void pushChosenPath(RunFrame* f, lumo::ModalOutcome (*show)(const std::shared_ptr<lumo::Window>&)) {
  Ref<WindowObj> parent = popDialogParent(f->ds());
  std::optional<lumo::ModalResult> answer = modalAnswer(f, show(parent->win));
  if (!answer) return;
  lumo::ModalResult& r = *answer;
  const auto* path = std::any_cast<std::string>(&r.data);
  f->ds().Push(Value::string(r.closerIndex == 1 && path ? *path : std::string()));
}

void showOpenFile(RunFrame* f, const TypeObjPair&) { pushChosenPath(f, lumo::showOpenFile); }
void showOpenFolder(RunFrame* f, const TypeObjPair&) { pushChosenPath(f, lumo::showOpenFolder); }

// ( parent -- path writer true | false ): the chosen file, opened for
// writing once the user confirmed the name, handed over as a writer. A file
// that cannot be opened answers like a cancel.
void pushSavedWriter(RunFrame* f, Result<Value> (*wrap)(std::shared_ptr<IoWriter>)) {
  Ref<WindowObj> parent = popDialogParent(f->ds());
  lumo::FileOpener open = [](const std::string& path) -> std::any {
    Result<std::shared_ptr<IoWriter>> file = OpenFileForWriting(path);
    if (!file) return {};
    return std::move(file).value();
  };
  std::optional<lumo::ModalResult> answer = modalAnswer(f, lumo::showSaveFile(parent->win, std::move(open)));
  if (!answer) return;
  lumo::ModalResult& r = *answer;
  const auto* saved = std::any_cast<lumo::SavedFile>(&r.data);
  const auto* file = saved ? std::any_cast<std::shared_ptr<IoWriter>>(&saved->file) : nullptr;
  if (r.closerIndex != 1 || !file) return f->ds().Push(Value::boolean(false));
  Result<Value> writer = wrap(*file);
  // A writer that was not made leaves the file closed: its last holder is
  // the answer, dropped on return.
  if (!writer) return f->ds().Push(Value::boolean(false));
  f->ds().Push(Value::string(saved->path));
  f->ds().Push(std::move(writer).value());
  f->ds().Push(Value::boolean(true));
}

void showSaveText(RunFrame* f, const TypeObjPair&) { pushSavedWriter(f, NewTextWriterValue); }
void showSaveBytes(RunFrame* f, const TypeObjPair&) { pushSavedWriter(f, NewByteWriterValue); }

void registerClassOnly(const char* name, std::span<const NativeMember> classMethods) {
  Type* t = newClassOnlyType(name);
  t->registerNativeClassMethods(classMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
}

constexpr NativeMember kInformationMembers[] = {{"show", informationShow}};
constexpr NativeMember kConfirmationMembers[] = {{"show", confirmationShow}};
constexpr NativeMember kColorMembers[] = {{"show", colorShow}};
constexpr NativeMember kFileMembers[] = {
    {"showOpenFile", showOpenFile},
    {"showSaveText", showSaveText},
    {"showSaveBytes", showSaveBytes},
    {"showOpenFolder", showOpenFolder},
};

}  // namespace

void registerInformationDialogType() { registerClassOnly("InformationDialog", kInformationMembers); }
void registerConfirmationDialogType() { registerClassOnly("ConfirmationDialog", kConfirmationMembers); }
void registerColorDialogType() { registerClassOnly("ColorDialog", kColorMembers); }
void registerFileDialogType() { registerClassOnly("FileDialog", kFileMembers); }

}  // namespace wexel::gui
