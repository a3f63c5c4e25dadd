/*
 * Shows one directory at a time and turns keys, clicks and typed paths into moves between
 * directories. The shared state is `dir`: opening a folder, going up and committing the path field
 * set it and then call reload, which reads the disk through ListDir and refills both lists. An
 * empty `dir` stands for the drive list above the roots. NavList turns Enter and clicks into its
 * onActivate callback, which the Browser constructor binds to the folder and file handlers. A
 * chosen file is not opened here; its joined path goes to OnOpenFile, which the owner sets after
 * construction.
 */
#include "wexeltui/browser.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "internal/core/io/fs/path_rules.h"
#include "internal/core/value/utf8.h"

namespace wexel::tui {

using namespace tk;
namespace stdfs = std::filesystem;

namespace {

// The error_code form keeps this from throwing on a failed lookup: a path that is missing or
// cannot be examined counts as no directory.
bool isDirectory(const std::string& p) {
  std::error_code ec;
  return stdfs::is_directory(stdfs::path(p), ec);
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 become where char is signed.
std::string lowerAscii(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Text made only of separators comes back empty, so "/" gives "", and selectedPath tests for that
// before joining.
std::string stripTrailingSeps(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

}  // namespace

// ---------------------------------------------------------------- file system

DirListing ListDir(const std::string& dir) {
  DirListing out;
  out.DirPath = pathClean(dir);
  std::error_code ec;
  // A directory that cannot be opened is reported through Err with both lists empty, not by an
  // exception.
  stdfs::directory_iterator it(stdfs::path(out.DirPath), ec);
  if (ec) {
    out.Err = Error("open " + out.DirPath + ": " + ec.message());
    return out;
  }
  // A failing increment turns the iterator into the end iterator, so the loop stops with ec still
  // set and the test after it reports the error. Names read before that stay in the lists.
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    // Kept apart from ec, so that one entry whose kind cannot be read does not end the walk. Such
    // an entry, like a dangling link, is listed as a file; a link to a directory counts as a
    // folder.
    std::error_code kindErr;
    if (it->is_directory(kindErr)) out.Folders.push_back(name);
    else out.Files.push_back(name);
  }
  if (ec) out.Err = Error("readdir " + out.DirPath + ": " + ec.message());
  std::sort(out.Folders.begin(), out.Folders.end());
  std::sort(out.Files.begin(), out.Files.end());
  return out;
}

bool IsFSRoot(const std::string& p) {
  const std::string c = pathClean(p);
  // A root is its own parent: "/" passes, while "/usr" has the parent "/" and does not.
  return pathDir(c) == c;
}

std::string ParentDir(const std::string& p) { return pathDir(pathClean(p)); }

std::vector<std::string> DriveRoots() {
  std::vector<std::string> out;
  // With volume rules a candidate root may not exist, so each is tested; without them the
  // candidates are taken as they are.
  for (const std::string& root : pathRootCandidates())
    if (!kHostPathRules.volumes || isDirectory(root)) out.push_back(root);
  return out;
}

std::string JoinUnder(const std::string& dir, const std::string& name) { return pathJoin(pathClean(dir), name); }

Result<ResolvedPath> ResolveBrowsePath(const std::string& text) {
  std::string t(stringTrim(text));
  while (!t.empty() && (t.front() == '\n' || t.front() == '\r')) t.erase(t.begin());
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  // The size test keeps a lone quote from counting as a pair. `" /tmp/a "` loses its quotes and
  // then the inner blanks, giving /tmp/a; a pair with nothing between them becomes empty and is
  // refused below.
  if (t.size() > 1 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
    t = std::string(stringTrim(std::string_view(t).substr(1, t.size() - 2)));
  if (t.empty()) return Error("invalid argument");
  Result<std::string> abs = pathAbs(t);
  if (!abs) return abs.error();
  const std::string& p = abs.value();
  std::error_code ec;
  // The path must exist. A failed lookup becomes an error result, and whatever exists but is not a
  // directory is split into its directory and its name.
  stdfs::file_status st = stdfs::status(stdfs::path(p), ec);
  if (ec) return Error("stat " + p + ": " + ec.message());
  if (st.type() == stdfs::file_type::directory) return ResolvedPath{p, ""};
  return ResolvedPath{pathDir(p), pathBase(p)};
}

bool showBrowseFile(const std::string& name, bool wexelOnly) {
  if (!wexelOnly) return true;
  const size_t sep = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a directory name. "dir.wxl/readme" has no suffix of
  // its own and is hidden, "Main.WXL" is shown, and "a.wxl.bak" is hidden because only the last
  // suffix counts.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return false;
  const std::string ext = lowerAscii(name.substr(dot));
  return ext == ".wxl" || ext == ".wxlm" || ext == ".wxlp";
}

// ---------------------------------------------------------------- NavList

void NavList::activateIndex(int i) {
  // Tolerates an index outside the list, such as the current item of an empty list, and a list
  // with no handler bound.
  if (i < 0 || i >= itemCount() || !onActivate) return;
  onActivate(i, itemText(i));
}

// Maps a screen row to an entry through the scroll offset: with the inner area starting at row 5
// and the list scrolled by 10, a click on row 7 is entry 12. Rows below the last entry give -1.
int NavList::mouseIndexAt(const MouseEvent& ev) const {
  const Rect r = innerRect();
  if (r.height <= 0) return -1;
  const int i = ev.y - r.y + offset();
  return i >= 0 && i < itemCount() ? i : -1;
}

bool NavList::handleKey(const KeyEvent& ev) {
  if (ev.is(Key::Enter)) {
    activateIndex(currentItem());
    return true;
  }
  return List::handleKey(ev);
}

bool NavList::handleMouse(const MouseEvent& ev) {
  if (!visible() || !rect().contains(ev.x, ev.y)) return false;
  switch (ev.action) {
    case MouseAction::Click:
    case MouseAction::DoubleClick: {
      if (ev.button != MouseButton::Left) return false;
      takeFocus();
      const int i = mouseIndexAt(ev);
      // A click on empty space still takes the focus and is consumed, but selects and activates
      // nothing.
      if (i < 0) return true;
      setCurrentItem(i);
      const bool single = ev.action == MouseAction::Click;
      // Activates on exactly one of the two actions. With activateOnClick set, a single click
      // activates and a double click does not, so one gesture cannot descend two folders; with it
      // off, only the double click activates.
      if (single == activateOnClick) activateIndex(i);
      return true;
    }
    case MouseAction::WheelUp:
      if (currentItem() > 0) setCurrentItem(currentItem() - 1);
      return true;
    case MouseAction::WheelDown:
      if (currentItem() < itemCount() - 1) setCurrentItem(currentItem() + 1);
      return true;
    case MouseAction::Press:
    case MouseAction::Release:
      return true;  // the click that follows does the work
    default:
      return false;
  }
}

// ---------------------------------------------------------------- Browser

std::string Browser::startDir() {
  Result<std::string> wd = pathAbs(".");
  return wd ? wd.value() : std::string(".");
}

Browser::Browser(std::string start, std::string title, std::string hint, std::string loadLabel,
                 std::function<void(const std::string&)> copyText, std::function<std::string()> pasteText)
    : copyText_(std::move(copyText)), pasteText_(std::move(pasteText)) {
  if (start.empty()) start = ".";
  // If no absolute path can be made, the start text itself is cleaned and used.
  Result<std::string> abs = pathAbs(start);
  dir = pathClean(abs ? abs.value() : start);
  if (title.empty()) title = " Load File ";
  if (loadLabel.empty()) loadLabel = "Load";

  pathField = std::make_shared<InputField>();
  pathField->setLabel("Path: ");
  pathField->setInputCapture([this](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.is(Key::Enter)) {
      commitPathField();
      return std::nullopt;
    }
    if (ev.isCtrl('v')) {
      // The key is consumed even when there is nothing to paste. Pasted text goes at the end of
      // the field, wherever the cursor stands.
      std::string text = pasteText_ ? pasteText_() : "";
      if (!text.empty()) pathField->setText(pathField->text() + text);
      return std::nullopt;
    }
    return ev;
  });

  filter = std::make_shared<DropDown>();
  filter->setLabel("Show: ");
  filter->setFieldWidth(36);
  filter->addOption("Wexel *.wxl *.wxlm *.wxlp", [this] { wexelOnly = true, reload(); });
  filter->addOption("All files", [this] { wexelOnly = false, reload(); });
  filter->setCurrentOption(0);

  const Style buttonStyle{colors::White, colors::Blue};
  const Style buttonFocused{colors::Blue, colors::White};
  copyBtn_ = std::make_shared<Button>("Copy path");
  copyBtn_->setSelectedFunc([this] { copyPath(); });
  loadBtn_ = std::make_shared<Button>(loadLabel);
  loadBtn_->setSelectedFunc([this] { openSelected(); });
  cancelBtn_ = std::make_shared<Button>("Cancel");
  cancelBtn_->setSelectedFunc([this] {
    // Looked up when the button is pressed, because the owner assigns OnCancel only after the
    // constructor has returned.
    if (OnCancel) OnCancel();
  });
  for (auto* b : {copyBtn_.get(), loadBtn_.get(), cancelBtn_.get()}) b->setStyles(buttonStyle, buttonFocused);

  folders = std::make_shared<NavList>();
  folders->setBorder(true);
  folders->setTitle(" Folders ");
  folders->activateOnClick = true;
  folders->onActivate = [this](int i, const std::string& t) { activateFolder(i, t); };
  files = std::make_shared<NavList>();
  files->setBorder(true);
  files->setTitle(" Files ");
  files->onActivate = [this](int i, const std::string& t) { activateFile(i, t); };

  status = std::make_shared<TextView>();
  // The status messages carry color tags such as "[red]", which need this.
  status->setDynamicColors(true);
  status->setWrap(false);

  auto pathRow = std::make_shared<Flex>(Flex::Direction::Row);
  pathRow->addItem(pathField, 0, 1, true).addItem(filter, 40, 0).addItem(copyBtn_, 12, 0);
  auto lists = std::make_shared<Flex>(Flex::Direction::Row);
  lists->addItem(folders, 0, 1).addItem(files, 0, 1);
  // Label length plus padding, held between 10 and 20 columns: "Load" gives 4 + 4 = 8 and so 10,
  // and a 20-byte label gives 24 and so 20.
  const int loadWidth = std::clamp(int(loadLabel.size()) + 4, 10, 20);
  auto buttons = std::make_shared<Flex>(Flex::Direction::Row);
  buttons->addItem(nullptr, 0, 1).addItem(loadBtn_, loadWidth, 0).addItem(nullptr, 2, 0).addItem(cancelBtn_, 10, 0).addItem(nullptr, 0, 1);

  auto frame = std::make_shared<Flex>(Flex::Direction::Column);
  frame->setBorder(true);
  frame->setTitle(title);
  if (!hint.empty()) {
    auto hintView = std::make_shared<TextView>();
    hintView->setWordWrap(true);
    hintView->setText(hint);
    frame->addItem(hintView, 1, 0);
  }
  frame->addItem(pathRow, 1, 0, true).addItem(lists, 0, 1).addItem(status, 1, 0).addItem(buttons, 1, 0);

  // Esc cancels from anywhere in the frame. Tab and Backtab walk the
  // widgets, so the keyboard reaches every one of them.
  std::vector<Widget*> order{pathField.get(), filter.get(), copyBtn_.get(), folders.get(), files.get(), loadBtn_.get(), cancelBtn_.get()};
  frame->setInputCapture([this, order](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.is(Key::Esc)) {
      // An open drop-down gets the Esc itself, so the first press does not cancel the whole
      // browser.
      if (filter->isOpen()) return ev;
      if (OnCancel) OnCancel();
      return std::nullopt;
    }
    if ((ev.is(Key::Tab) || ev.is(Key::Backtab)) && !filter->isOpen()) {
      Application* a = Root ? Root->app() : nullptr;
      if (!a) return ev;
      auto at = std::find(order.begin(), order.end(), a->focused());
      // Focus on a widget outside the ring counts as position 0.
      int i = at == order.end() ? 0 : int(at - order.begin());
      const int n = int(order.size());
      // Adding n before taking the remainder keeps the index from going negative: with 7 widgets,
      // Backtab from the path field gives (0 + 6) % 7 = 6, the Cancel button.
      i = ev.is(Key::Tab) ? (i + 1) % n : (i + n - 1) % n;
      a->setFocus(order[size_t(i)]);
      return std::nullopt;
    }
    return ev;
  });

  auto column = std::make_shared<Flex>(Flex::Direction::Column);
  column->addItem(nullptr, 0, 1).addItem(frame, 0, 4, true).addItem(nullptr, 0, 1);
  auto row = std::make_shared<Flex>(Flex::Direction::Row);
  row->addItem(nullptr, 0, 1).addItem(column, 90, 0, true).addItem(nullptr, 0, 1);
  Root = row;
  reload();
}

void Browser::setStatus(const std::string& text) { status->setText(text); }

// Rebuilds the view from `dir` and the filter. The status line is overwritten on each path through
// here, so a caller with a message of its own must set it afterwards.
void Browser::reload() {
  folders->clear();
  files->clear();
  if (dir.empty()) {
    pathField->setText("");
    for (const std::string& root : DriveRoots()) folders->addItem(root);
    setStatus("Select a drive");
    return;
  }
  pathField->setText(dir);
  DirListing l = ListDir(dir);
  // Added before the error check, so that an unreadable directory can still be left by going up.
  folders->addItem("..");
  if (l.Err) {
    setStatus("[red]Error:[-] " + l.Err->message());
    return;
  }
  for (const std::string& f : l.Folders) folders->addItem(f + "/");
  for (const std::string& f : l.Files)
    if (showBrowseFile(f, wexelOnly)) files->addItem(f);
  setStatus("");
}

void Browser::activateFolder(int, const std::string& text) {
  if (text == "..") return goUp();
  if (dir.empty()) {
    // An entry of the drive list is a root as it stands.
    dir = text;
  } else {
    // reload shows folders with a trailing "/", which has to come off before the name is joined.
    std::string name = stripTrailingSeps(text);
    if (name.size() >= 2 && name[1] == ':') dir = name + "\\";
    else dir = JoinUnder(dir, name);
  }
  reload();
}

void Browser::goUp() {
  if (dir.empty()) return;
  // From "/usr/lib" this goes to "/usr", then to "/", and then to the empty `dir` that makes
  // reload show the drive list.
  dir = IsFSRoot(dir) ? std::string() : ParentDir(dir);
  reload();
}

void Browser::activateFile(int, const std::string& name) {
  // The drive list has no files, and a name without a directory cannot be joined to a path.
  if (dir.empty() || name.empty()) return;
  if (OnOpenFile) OnOpenFile(JoinUnder(dir, name));
}

void Browser::openSelected() {
  // Uses the file list's current entry whether or not that list has the focus, since pressing Load
  // may have moved it.
  const int i = files->currentItem();
  if (files->itemCount() > 0 && i >= 0 && i < files->itemCount() && !files->itemText(i).empty())
    activateFile(i, files->itemText(i));
  else setStatus("[yellow]No file selected[-]");
}

// The answer follows the focus: the current file or folder when its list has it, otherwise the
// directory shown. In the drive list the current root is taken regardless of focus. The ".." entry
// gives the parent directory.
std::string Browser::selectedPath() const {
  if (dir.empty()) {
    const int i = folders->currentItem();
    return i >= 0 && i < folders->itemCount() ? folders->itemText(i) : "";
  }
  if (files->hasFocus()) {
    const int i = files->currentItem();
    if (i >= 0 && i < files->itemCount() && !files->itemText(i).empty()) return JoinUnder(dir, files->itemText(i));
  }
  if (folders->hasFocus()) {
    const int i = folders->currentItem();
    if (i >= 0 && i < folders->itemCount()) {
      const std::string& t = folders->itemText(i);
      if (t == "..") return ParentDir(dir);
      std::string name = stripTrailingSeps(t);
      if (!name.empty()) return JoinUnder(dir, name);
    }
  }
  return dir;
}

void Browser::copyPath() {
  const std::string p = selectedPath();
  if (p.empty()) return setStatus("[yellow]Nothing to copy[-]");
  if (copyText_) copyText_(p);
  setStatus("Copied: " + p);
}

void Browser::commitPathField() {
  Result<ResolvedPath> r = ResolveBrowsePath(pathField->text());
  // A path that does not resolve leaves `dir` and both lists as they were; only the status line
  // changes.
  if (!r) return setStatus("[red]Error:[-] " + r.error().message());
  dir = r.value().dir;
  reload();
  // The lists now show the file's directory. Its entry is searched by name, and when the filter or
  // the hidden-file rule keeps it out of the list, the selection simply stays where reload left
  // it.
  const std::string& file = r.value().file;
  if (file.empty()) return;
  for (int i = 0; i < files->itemCount(); ++i)
    if (files->itemText(i) == file) {
      files->setCurrentItem(i);
      break;
    }
}

}  // namespace wexel::tui
