/*
 * Builds the shell's menu bar and its About page and carries out the Edit actions. buildMenuBar
 * turns a table of entries into drop-downs through newMenuDropDown, and setMenuEntries fills them
 * with callbacks that reset the menu before running the entry's action. Keys pass through
 * menuKeyFilter, which shares the pending flag with the draw callback to decide when the list
 * shows its highlight. The View menu is filled again when the chrome view changes. The Edit
 * actions work on editTarget and then normally hand the focus back to it.
 */
#include "wexeltui/menu_bar.h"

#include "internal/core/value/version.h"
#include "wexelembed/embed.h"

namespace wexel::tui {

using namespace tk;

namespace {

const Color kLightGrey = Color::rgb(0xD3D3D3);
const Style kEntryStyle{colors::Black, kLightGrey};
const Style kHighlightStyle{colors::White, colors::Blue};

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "Load…" gives 5 though it
// holds 7 bytes. Padding by bytes would put the shortcuts out of line.
int charCount(std::string_view s) {
  int n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

int menuShortcutLabelWidth(const std::vector<MenuItem>& entries) {
  int w = 0;
  for (const MenuItem& e : entries)
    if (!e.separator && !e.shortcut.empty()) w = std::max(w, charCount(e.label));
  return w;
}

// In the File menu the width is 5, so "Quit" gets one padding space and the fixed two before "^Q",
// level with "Load…" and its two. Entries without a shortcut stay unpadded.
std::string menuItemText(const MenuItem& item, int width) {
  if (item.separator || item.shortcut.empty()) return item.label;
  std::string s = item.label;
  for (int n = charCount(item.label); n < width; ++n) s += ' ';
  return s + "  " + item.shortcut;
}

MenuItem menuSeparator() {
  return MenuItem{"\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", "", true, nullptr};
}

// Flag and highlight change together here, so menuKeyFilter can read from pending what the list
// shows.
void menuListPending(MenuDropDown* menu, bool pending) {
  menu->pending = pending;
  menu->setListHighlight(!pending);
}

namespace {

// Shows the title again with the list's cursor on the first entry.
void resetMenu(MenuDropDown* menu) {
  // With no option current (-1) the closed field falls back to the title given to setTextOptions.
  menu->setCurrentOption(-1);
  menu->setListCurrent(0);
  menuListPending(menu, true);
}

std::optional<KeyEvent> menuKeyFilter(MenuDropDown* menu, const KeyEvent& ev) {
  if (!menu->isOpen()) {
    if (ev.is(Key::Enter)) menuListPending(menu, true);
    // Down opens a closed menu by being passed on as Enter.
    if (ev.is(Key::Down)) {
      menuListPending(menu, true);
      return KeyEvent::of(Key::Enter);
    }
    return ev;
  }
  if (!menu->pending) return ev;
  // The first arrow is swallowed: it only reveals the highlight where the list's cursor already
  // stands. Passed on, it would also move the cursor off that entry.
  if (ev.is(Key::Up) || ev.is(Key::Down)) {
    menuListPending(menu, false);
    return std::nullopt;
  }
  if (ev.is(Key::Enter)) menuListPending(menu, false);
  if (ev.is(Key::Esc)) menuListPending(menu, true);
  return ev;
}

}  // namespace

void setMenuEntries(MenuDropDown* menu, const std::vector<MenuItem>& entries) {
  menu->clearOptions();
  const int width = menuShortcutLabelWidth(entries);
  for (const MenuItem& e : entries) {
    std::function<void()> action = e.separator ? nullptr : e.action;
    // The action is captured by value, so it does not depend on the caller's entries. The reset
    // comes first because a View action refills this same menu through setChromeView. A separator
    // has no action, so choosing it only resets the menu.
    menu->addOption(menuItemText(e, width), [menu, action] {
      resetMenu(menu);
      if (action) action();
    });
  }
  resetMenu(menu);
}

std::shared_ptr<MenuDropDown> newMenuDropDown(const std::string& title, int fieldWidth,
                                              const std::vector<MenuItem>& entries) {
  auto menu = std::make_shared<MenuDropDown>();
  menu->setLabel("");
  menu->setFieldWidth(fieldWidth);
  menu->setTextOptions("", "", "", "", title);
  menu->setListStyles(kEntryStyle, kHighlightStyle);
  menu->setFieldStyles(kEntryStyle, kHighlightStyle);
  menu->setStyle(kEntryStyle);
  // The callbacks hold a raw pointer because the menu stores them; a shared_ptr to itself would
  // keep it alive for good.
  MenuDropDown* m = menu.get();
  setMenuEntries(m, entries);
  // Comparing with the last draw catches every change between open and closed that a draw sees,
  // whatever caused it, including one that did not come through menuKeyFilter.
  menu->setDrawFunc([m] {
    const bool open = m->isOpen();
    if (open != m->wasOpen) menuListPending(m, true);
    m->wasOpen = open;
  });
  menu->setInputCapture([m](const KeyEvent& ev) { return menuKeyFilter(m, ev); });
  return menu;
}

// ---------------------------------------------------------------- the bar

std::vector<MenuItem> AppUI::viewMenuItems() {
  std::vector<MenuItem> items{
      {"Prompt/History", "", false, [this] { setChromeView(ViewPromptHistory); }},
      {"Stdout/Stderr", "", false, [this] { setChromeView(ViewStreams); }},
  };
  // The view on screen becomes a separator without an action, so only the other one can be chosen.
  // The index relies on the order of the two entries above.
  MenuItem& shown = items[chromeView.load() == ViewStreams ? 1 : 0];
  shown.separator = true;
  shown.action = nullptr;
  return items;
}

void AppUI::refreshViewMenu() {
  // viewDD is empty until buildMenuBar has made the View menu. setChromeView stores the new view
  // before calling this, since viewMenuItems reads it.
  if (viewDD) setMenuEntries(viewDD.get(), viewMenuItems());
}

Widget::Ptr AppUI::buildMenuBar() {
  struct Menu {
    const char* title;
    int field, column;
    std::vector<MenuItem> entries;
  };
  // Each column is two cells wider than its field, for example 12 for File's 10.
  std::vector<Menu> defs{
      {"File", 10, 12, {{"Load\u2026", "^L", false, [this] { showBrowseLoad(); }}, menuSeparator(), {"Quit", "^Q", false, [this] { requestQuit(); }}}},
      {"Edit", 8, 10, {{"Cut", "^X", false, [this] { editCut(); }}, {"Copy", "^C", false, [this] { editCopy(); }}, {"Paste", "^V", false, [this] { editPaste(); }}}},
      {"Run", 8, 10, {{"Break", "^B", false, [this] { requestBreak(); }}}},
      {"View", 18, 20, viewMenuItems()},
      {"Help", 8, 10, {{"Words\u2026", "", false, [this] { helpWords(); }}, menuSeparator(), {"About\u2026", "", false, [this] { showAbout(); }}}},
  };
  auto bar = std::make_shared<Flex>(Flex::Direction::Row);
  for (Menu& d : defs) {
    auto menu = newMenuDropDown(d.title, d.field, d.entries);
    menus.push_back(menu);
    if (std::string(d.title) == "View") viewDD = menu;
    bar->addItem(menu, d.column, 0);
  }
  bar->addItem(nullptr, 0, 1);
  return bar;
}

void AppUI::helpWords() { sendScript("list", false); }

// ---------------------------------------------------------------- Edit

bool AppUI::isReadOnlyPane(const Widget* w) const {
  return w && (w == response.get() || w == history.get() || w == stdoutPane.get() || w == stderrPane.get());
}

void AppUI::focusAfterEditMenu() {
  // On other pages the focus stays where it is.
  const std::string page = frontPage();
  if (page != "main" && page != "fields") return;
  app.setFocus(editTarget ? editTarget : prompt.get());
}

// Unlike cut and paste, copying is allowed while a line runs and from the read-only panes. A text
// area needs a selection; an input field gives its whole text.
void AppUI::editCopy() {
  if (!clipboardOK || !editTarget) return focusAfterEditMenu();
  if (auto* area = dynamic_cast<TextArea*>(editTarget)) {
    if (!area->hasSelection()) return;
    clipboard.write(area->selection().text);
  } else if (auto* field = dynamic_cast<InputField*>(editTarget)) {
    if (field->text().empty()) return;
    clipboard.write(field->text());
  }
  focusAfterEditMenu();
}

void AppUI::editCut() {
  if (!clipboardOK || busy.load() || !editTarget) return focusAfterEditMenu();
  if (auto* area = dynamic_cast<TextArea*>(editTarget)) {
    if (isReadOnlyPane(area) || !area->hasSelection()) return;
    // The selection is taken before the replacement, which needs its offsets and removes its text.
    TextArea::Selection sel = area->selection();
    clipboard.write(sel.text);
    area->replace(sel.start, sel.end, "");
  } else if (auto* field = dynamic_cast<InputField*>(editTarget)) {
    if (field->text().empty()) return;
    clipboard.write(field->text());
    field->setText("");
  }
  focusAfterEditMenu();
}

void AppUI::editPaste() {
  if (!clipboardOK || busy.load()) return focusAfterEditMenu();
  std::string text = clipboard.read();
  if (text.empty()) return;
  // A null editTarget fails both casts, so nothing is inserted and only the focus is handled.
  if (auto* area = dynamic_cast<TextArea*>(editTarget)) {
    if (isReadOnlyPane(area)) return;
    area->insertText(text);
    scrollCursorIntoView(area);
  } else if (auto* field = dynamic_cast<InputField*>(editTarget)) {
    // Pasted text goes at the end of a field: "ab" with "cd" pasted becomes "abcd".
    field->setText(field->text() + text);
  }
  focusAfterEditMenu();
}

// ---------------------------------------------------------------- About

Widget::Ptr AppUI::buildAboutPage() {
  auto text = std::make_shared<TextView>();
  text->setTextAlign(Align::Left);
  text->setWordWrap(true);
  text->setBorder(true);
  text->setTitle(" About ");
  text->setText(std::string("Wexel version: ") + kWexelVersion + "\n" + kAboutNotice);
  aboutOk = std::make_shared<Button>("Ok");
  const Style buttonStyle{colors::White, colors::Blue};
  aboutOk->setStyles(buttonStyle, buttonStyle);
  aboutOk->setSelectedFunc([this] { dismissAbout(); });
  auto box = std::make_shared<Flex>(Flex::Direction::Column);
  box->addItem(text, 0, 1).addItem(aboutOk, 1, 0, true);
  box->setInputCapture([this](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.is(Key::Esc) || ev.is(Key::Enter)) {
      dismissAbout();
      return std::nullopt;
    }
    return ev;
  });
  auto column = std::make_shared<Flex>(Flex::Direction::Column);
  // Of the 8 rows the button takes one and the text's border two, leaving 5: one for the version
  // and four for kAboutNotice. The 50 columns less the border leave 48.
  column->addItem(nullptr, 0, 1).addItem(box, 8, 0, true).addItem(nullptr, 0, 1);
  auto row = std::make_shared<Flex>(Flex::Direction::Row);
  row->addItem(nullptr, 0, 1).addItem(column, 50, 0, true).addItem(nullptr, 0, 1);
  return row;
}

void AppUI::showAbout() {
  const std::string page = frontPage();
  // dismissAbout returns to the main page, not to the page before, so opening About over one of
  // these would lose it.
  if (page == "prompt" || page == "fields" || page == "browse") return;
  pages->switchToPage("about");
  app.setFocus(aboutOk.get());
}

void AppUI::dismissAbout() { showMainPage(); }

}  // namespace wexel::tui
