// Widgets that offer a fixed list of text options and report the one
// chosen: a radio group and a drop-down select. The options are copied
// when the record is made and never change, so any thread may read them.
//
// The change callback is given when the record is made and runs on the GUI
// thread, for the user's choices and for the ones a script makes alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wexelgui/qt/widget.h"

class QRadioButton;

namespace wexel::lumo {

// GUI thread: the text of the option now chosen.
using ChoiceCallback = std::function<void(const std::string& text)>;

// Options one under the other, at most one of them chosen. The selection
// is a text, which need not be one of the options (then no option shows as
// chosen); every option equal to it shows as chosen.
class RadioGroup final : public Widget {
 public:
  RadioGroup(std::vector<std::string> options, ChoiceCallback onChanged);

  const std::vector<std::string>& options() const noexcept { return options_; }
  // Mirror: the selected text, empty when none.
  std::string selected() const { return selected_.get(); }

  // Queued: when text differs from the selection, it becomes the selection
  // and the callback is told; an equal text does nothing.
  void setSelected(std::string text);

 private:
  QWidget* build() override;
  // GUI thread.
  void select(const std::string& text);
  void showSelection();

  const std::vector<std::string> options_;
  const ChoiceCallback onChanged_;
  TextMirror selected_;
  std::string current_;                   // GUI thread
  std::vector<QRadioButton*> buttons_;    // GUI thread; children of the widget
};

// A drop-down of options showing "(Select one)" until one is chosen.
class Select final : public Widget {
 public:
  static constexpr const char* kPlaceholder = "(Select one)";

  Select(std::vector<std::string> options, ChoiceCallback onChanged);

  const std::vector<std::string>& options() const noexcept { return options_; }
  // Mirrors: the selected text (empty when none), and the position of the
  // first option equal to it, -1 when nothing is selected.
  std::string selected() const { return selected_.get(); }
  int64_t selectedIndex() const;

  // Queued: an index from 0 to count - 1 selects that option and tells the
  // callback, even when it was selected already; any other does nothing.
  void setSelectedIndex(int64_t index);

 private:
  QWidget* build() override;
  // GUI thread: option i becomes the selection; the callback is told.
  void choose(int i);

  const std::vector<std::string> options_;
  const ChoiceCallback onChanged_;
  TextMirror selected_;
  // Set once the first selection's text is in selected_ (a Select never
  // goes back to none), so a reader that sees it also sees the text.
  std::atomic<bool> any_{false};
  int current_ = -1;  // GUI thread: the position shown (duplicates differ here)
};

}  // namespace wexel::lumo
