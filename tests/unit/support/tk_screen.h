// Shared by the toolkit suites: an application drawing on an in-memory
// backend of a given size.
#pragma once

#include "wexeltui/tk/memory_backend.h"
#include "wexeltui/tk/tk.h"

namespace wexel::test {

struct TkScreen {
  tui::tk::MemoryBackend backend;
  tui::tk::Application app{backend};
  TkScreen(int w, int h) : backend(w, h) {}
};

}  // namespace wexel::test
