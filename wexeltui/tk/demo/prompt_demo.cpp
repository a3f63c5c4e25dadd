// A small program for checking the toolkit on a real terminal: a 60x10
// double-bordered " Prompt " box with a body and Ok/Cancel buttons. Tab
// and Shift+Tab move between the buttons, Enter chooses, Esc cancels. The
// choice is printed after the terminal has been given back.
//
//   tk-prompt-demo [--abort]   (--abort: die of SIGABRT after the first draw)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wexeltui/tk/ncurses_backend.h"
#include "wexeltui/tk/tk.h"

using namespace wexel::tui::tk;

int main(int argc, char** argv) {
  const bool abortAfterDraw = argc > 1 && std::strcmp(argv[1], "--abort") == 0;
  useDoubleBordersAlways();
  NcursesBackend backend;
  Application app(backend);

  auto body = std::make_shared<TextView>();
  body->setText("Save the changes to [yellow]session.wxl[-]?\nTab moves, Enter chooses, Esc cancels.");
  body->setDynamicColors(true);
  body->setTextAlign(Align::Center);
  body->setWordWrap(true);

  int choice = -1;
  auto ok = std::make_shared<Button>("Ok");
  auto cancel = std::make_shared<Button>("Cancel");
  ok->setSelectedFunc([&] { choice = 1; app.stop(); });
  cancel->setSelectedFunc([&] { choice = 0; app.stop(); });

  auto bodyArea = std::make_shared<Flex>(Flex::Direction::Column);
  bodyArea->addItem(nullptr, 0, 1).addItem(body, 3, 0).addItem(nullptr, 0, 1);
  auto buttons = std::make_shared<Flex>(Flex::Direction::Row);
  buttons->addItem(nullptr, 0, 1).addItem(ok, 10, 0, true).addItem(nullptr, 2, 0).addItem(cancel, 10, 0).addItem(nullptr, 0, 1);
  auto box = std::make_shared<Flex>(Flex::Direction::Column);
  box->setBorder(true);
  box->setTitle(" Prompt ");
  box->addItem(bodyArea, 0, 1).addItem(buttons, 3, 0, true);
  auto column = std::make_shared<Flex>(Flex::Direction::Column);
  column->addItem(nullptr, 0, 1).addItem(box, 10, 0, true).addItem(nullptr, 0, 1);
  auto root = std::make_shared<Flex>(Flex::Direction::Row);
  root->addItem(nullptr, 0, 1).addItem(column, 60, 0, true).addItem(nullptr, 0, 1);

  bool focusOk = true;
  box->setInputCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.is(Key::Tab) || ev.is(Key::Backtab)) {
      focusOk = !focusOk;
      app.setFocus(focusOk ? ok.get() : cancel.get());
      return std::nullopt;
    }
    if (ev.is(Key::Enter)) {
      (focusOk ? ok : cancel)->press();
      return std::nullopt;
    }
    if (ev.is(Key::Esc)) {
      cancel->press();
      return std::nullopt;
    }
    return ev;
  });

  app.setRoot(root, true);
  app.setFocus(ok.get());
  app.enableMouse(true);
  app.enablePaste(true);
  if (abortAfterDraw) app.queueUpdate([&] {
    app.draw();
    std::abort();
  });
  if (!app.run()) {
    std::fprintf(stderr, "tk-prompt-demo: no terminal to draw on\n");
    return 2;
  }
  std::printf("choice: %s\n", choice == 1 ? "Ok" : choice == 0 ? "Cancel" : "none");
  return 0;
}
