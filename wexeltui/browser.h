// The shell's file browser: a path field, a filter, a folder list and a
// file list, a status line and Load/Cancel; and the file-system helpers
// behind it. The drive list (what lies above a root) comes from the path
// rules: drive letters where volumes exist, the one root elsewhere.
// Everything runs on the screen thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "wexeltui/tk/tk.h"

namespace wexel::tui {

struct DirListing {
  std::string DirPath;
  std::vector<std::string> Folders;
  std::vector<std::string> Files;
  std::optional<Error> Err;
};

// Hidden entries (a leading ".") are skipped; both lists sorted by bytes.
DirListing ListDir(const std::string& dir);
std::string ParentDir(const std::string& p);
bool IsFSRoot(const std::string& p);
// What lies above the roots: the existing drive roots "A:\" .. "Z:\" with
// volume rules, the root "/" without.
std::vector<std::string> DriveRoots();
std::string JoinUnder(const std::string& dir, const std::string& name);
struct ResolvedPath {
  std::string dir, file;
};
// Trims blanks, line breaks and one pair of matching quotes; the directory
// named, or the directory and name of the file named.
Result<ResolvedPath> ResolveBrowsePath(const std::string& text);
// Language files are .wxl, .wxlm and .wxlp, in any case.
bool showBrowseFile(const std::string& name, bool wexelOnly);

// A bordered, titled list whose entries activate with Enter and by mouse
// (one click, or a double click when activateOnClick is off).
class NavList final : public tk::List {
 public:
  std::function<void(int, const std::string&)> onActivate;
  bool activateOnClick = false;

  void activateIndex(int i);
  int mouseIndexAt(const tk::MouseEvent& ev) const;
  bool handleKey(const tk::KeyEvent& ev) override;
  bool handleMouse(const tk::MouseEvent& ev) override;
};

class Browser {
 public:
  // Empty title, hint or load label give " Load File ", no hint row and
  // "Load". The clipboard functions may be empty.
  Browser(std::string startDir, std::string title, std::string hint, std::string loadLabel,
          std::function<void(const std::string&)> copyText, std::function<std::string()> pasteText);

  static std::string startDir();

  tk::Widget::Ptr Root;
  std::shared_ptr<tk::InputField> pathField;
  std::shared_ptr<tk::DropDown> filter;
  std::shared_ptr<NavList> folders;
  std::shared_ptr<NavList> files;
  std::shared_ptr<tk::TextView> status;
  std::string dir;
  bool wexelOnly = true;
  std::function<void(const std::string&)> OnOpenFile;
  std::function<void()> OnCancel;

  tk::Widget* FocusPrimitive() const { return folders.get(); }
  void reload();
  void activateFolder(int index, const std::string& text);
  void goUp();
  void activateFile(int index, const std::string& name);
  void openSelected();
  void copyPath();
  std::string selectedPath() const;
  void commitPathField();
  void setStatus(const std::string& text);

 private:
  std::shared_ptr<tk::Button> copyBtn_, loadBtn_, cancelBtn_;
  std::function<void(const std::string&)> copyText_;
  std::function<std::string()> pasteText_;
};

}  // namespace wexel::tui
