// The toolkit's simple widgets as records (see widget.h): a push button, a
// check box, a text entry, a label, a separator line and an activity
// indicator. Made on any thread; their Qt widgets are made and changed on
// the GUI thread only.
//
// Callbacks run on the GUI thread; each replaces the one set before. A
// change that a program makes (setChecked, setText) runs the callbacks as
// the user's change would. The mirrors (checked, text, started) are
// written by the GUI thread before it runs the callbacks, so a handler that
// reads them sees the change it is told about.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

// A push button showing text and, optionally, one of the theme icons
// (theme_icons.h), by index; -1 for none.
class Button final : public Widget {
 public:
  Button(std::string text, int icon, std::function<void()> onTap)
      : text_(std::move(text)), icon_(icon), onTap_(std::move(onTap)) {}
  // Queued: sets the text, then redraws.
  void setText(std::string text);

 private:
  QWidget* build() override;
  const std::string text_;  // the text it is made with
  const int icon_;
  const std::function<void()> onTap_;
};

class Check final : public Widget {
 public:
  explicit Check(std::string text) : text_(std::move(text)) {}
  bool checked() const noexcept { return checked_.load(std::memory_order_relaxed); }
  // Queued: a new state is stored, told to the callback and drawn; the
  // current state changes nothing.
  void setChecked(bool on);
  void setOnChanged(std::function<void(bool)> fn);

 private:
  QWidget* build() override;
  const std::string text_;
  std::atomic<bool> checked_{false};
  std::function<void(bool)> onChanged_;  // GUI thread
};

// A single-line entry, or a multi-line one that wraps at word boundaries.
// A single-line entry submits on Enter; a multi-line one on Shift+Enter or
// Ctrl+Enter (Enter starts a new line).
class Entry final : public Widget {
 public:
  explicit Entry(bool multiLine) : multiLine_(multiLine) {}
  bool multiLine() const noexcept { return multiLine_; }
  std::string text() const { return text_.get(); }
  // Queued: sets the text (a new text is told to the changed callback).
  // On a disabled entry the cursor then goes to the start of the last line,
  // which scrolls a multi-line entry to its end, and the entry stays
  // disabled.
  void setText(std::string text);
  void setOnChanged(std::function<void(const std::string&)> fn);
  void setOnSubmitted(std::function<void(const std::string&)> fn);

 private:
  QWidget* build() override;
  // GUI thread, from the Qt widget: the text now shown; the submit key.
  void edited(std::string now);
  void submitted();
  const bool multiLine_;
  TextMirror text_;
  std::function<void(const std::string&)> onChanged_, onSubmitted_;  // GUI thread
};

class Label final : public Widget {
 public:
  explicit Label(std::string text) : text_(std::move(text)) {}
  // Queued: stores the text and redraws.
  void setText(std::string text);
  bool marginsAsContent() const noexcept override { return true; }

 private:
  QWidget* build() override;
  const std::string text_;  // the text it is made with
};

// A thin line across (or, in a row, down) the space it is given.
class Separator final : public Widget {
 private:
  QWidget* build() override;
};

// A spinner that turns while started; made stopped.
class Activity final : public Widget {
 public:
  bool started() const noexcept { return started_.load(std::memory_order_relaxed); }
  // Queued; starting a started one (or stopping a stopped one) does nothing.
  void start();
  void stop();

 private:
  QWidget* build() override;
  std::atomic<bool> started_{false};
};

}  // namespace wexel::lumo
