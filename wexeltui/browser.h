// The shell's file browser.
#pragma once

#include <string>

namespace wexel::tui {

class Browser {
 public:
  // The directory the browser opens in: the working directory.
  static std::string startDir();
};

}  // namespace wexel::tui
