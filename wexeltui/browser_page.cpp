#include <unistd.h>

#include "wexeltui/browser.h"
#include "wexeltui/shell.h"

namespace wexel::tui {

using namespace tk;

std::string Browser::startDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

Widget::Ptr AppUI::buildBrowsePage(const std::string&) { return std::make_shared<Flex>(Flex::Direction::Column); }

void AppUI::showBrowseLoad() {}
void AppUI::hideBrowse() { showMainPage(); }
void AppUI::loadChosenPath(const std::string&) {}

}  // namespace wexel::tui
