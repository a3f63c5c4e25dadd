// The operating system's clipboard, reached through the desktop's own
// clipboard programs (wl-copy/wl-paste under Wayland, xclip or xsel under
// X11). A terminal session without a desktop has none; the shell then keeps
// the toolkit's private clipboard and says so in its legend.
#pragma once

#include <string>
#include <vector>

namespace wexel::tui {

class OsClipboard {
 public:
  // Finds a usable pair of programs; false when there is none.
  bool init();
  bool available() const noexcept { return !copyArgv_.empty(); }
  // Uses these programs instead (tests use plain file commands).
  void useCommands(std::vector<std::string> copyArgv, std::vector<std::string> pasteArgv) {
    copyArgv_ = std::move(copyArgv), pasteArgv_ = std::move(pasteArgv);
  }
  // Both run the program without a shell and wait at most a few seconds.
  void write(const std::string& text) const;
  std::string read() const;

 private:
  std::vector<std::string> copyArgv_, pasteArgv_;
};

}  // namespace wexel::tui
