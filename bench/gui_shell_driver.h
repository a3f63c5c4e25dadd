// What the desktop benchmarks that drive the shell in process share: the
// program's start-up as its main() runs it, lines typed into the prompt,
// and the way out when a run cannot go on.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "wexelembed/embed.h"
#include "wexelgui/gui.h"
#include "wexelgui/shell.h"

namespace wexel::benchdriver {

// The benchmark's name, for its messages.
inline const char* program = "gui-bench";

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  std::_Exit(1);
}

// Sends a line as the prompt's Send would.
inline void send(const std::string& line) { gui::postShellEvent(gui::Shell().sendPoster, {Value::string(line)}); }

// The language, a session with the desktop package, the shell window (not
// shown) and the event loop on an interpreter thread of its own. GUI thread.
inline void startShell() {
  Status st = EmbedStartup(gui::TypeFamilies());
  if (!st) die(st.error().message());
  Result<ApiSession> s = NewPersistentSession();
  if (!s) die(s.error().message());
  static ApiSession session = s.value();
  if (st = gui::Init(session); !st) die(st.error().message());
  gui::BuildChrome();
  if (st = gui::ConnectChrome(); !st) die(st.error().message());
  std::thread([] { (void)gui::Run(session); }).detach();
}

}  // namespace wexel::benchdriver
