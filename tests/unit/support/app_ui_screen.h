// Shared by the shell suites: the shell's window on a 100 x 40 in-memory
// screen, with keys and typed text dispatched and drawn.
#pragma once

#include <memory>
#include <string>

#include "wexeltui/shell.h"
#include "wexeltui/tk/memory_backend.h"

namespace wexel::test {

struct AppUIScreen {
  tui::tk::MemoryBackend backend{100, 40};
  std::shared_ptr<tui::AppUI> ui = std::make_shared<tui::AppUI>(ApiSession(), backend);

  void key(tui::tk::KeyEvent ev) {
    ui->app.dispatch(ev);
    ui->app.draw();
  }
  void type(const std::string& s) {
    for (char c : s) key(tui::tk::KeyEvent::ch(static_cast<char32_t>(c)));
  }
};

}  // namespace wexel::test
