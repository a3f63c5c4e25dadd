#include "wexelgui/qt/choice_widgets.h"

#include <QComboBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

namespace wexel::lumo {

namespace {

// An option's text as a button label: Qt would take "&" for a mnemonic.
QString buttonLabel(const std::string& text) {
  return QString::fromStdString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

// ---------------------------------------------------------------- RadioGroup

RadioGroup::RadioGroup(std::vector<std::string> options, ChoiceCallback onChanged)
    : options_(std::move(options)), onChanged_(std::move(onChanged)) {}

void RadioGroup::setSelected(std::string text) {
  postAs<RadioGroup>([text = std::move(text)](RadioGroup& g) { g.select(text); });
}

void RadioGroup::select(const std::string& text) {
  if (text == current_) return;
  current_ = text;
  selected_.set(text);
  showSelection();
  if (onChanged_) onChanged_(text);
}

void RadioGroup::showSelection() {
  for (size_t i = 0; i < buttons_.size(); i++) buttons_[i]->setChecked(options_[i] == current_);
}

QWidget* RadioGroup::build() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  // The record may go while its widget waits for deletion: the buttons
  // reach it weakly.
  std::weak_ptr<Widget> weak = weak_from_this();
  for (size_t i = 0; i < options_.size(); i++) {
    auto* b = new QRadioButton(buttonLabel(options_[i]), box);
    // Qt's own exclusivity can show neither "nothing chosen" nor two equal
    // options chosen together: the group keeps the buttons in step itself.
    b->setAutoExclusive(false);
    layout->addWidget(b);
    QObject::connect(b, &QAbstractButton::clicked, box, [weak, i] {
      if (std::shared_ptr<Widget> self = weak.lock()) {
        auto& g = static_cast<RadioGroup&>(*self);
        g.select(g.options_[i]);
        g.showSelection();  // a click on the chosen option has unchecked it
      }
    });
    buttons_.push_back(b);
  }
  showSelection();
  return box;
}

// ---------------------------------------------------------------- Select

Select::Select(std::vector<std::string> options, ChoiceCallback onChanged)
    : options_(std::move(options)), onChanged_(std::move(onChanged)) {}

int64_t Select::selectedIndex() const {
  if (!any_.load(std::memory_order_acquire)) return -1;
  std::string text = selected_.get();
  for (size_t i = 0; i < options_.size(); i++)
    if (options_[i] == text) return int64_t(i);
  return -1;
}

void Select::setSelectedIndex(int64_t index) {
  if (index < 0 || index >= int64_t(options_.size())) return;
  postAs<Select>([i = int(index)](Select& s) { s.choose(i); });
}

void Select::choose(int i) {
  current_ = i;
  const std::string& text = options_[size_t(i)];
  selected_.set(text);
  any_.store(true, std::memory_order_release);
  if (auto* box = static_cast<QComboBox*>(builtWidget())) box->setCurrentIndex(i);
  if (onChanged_) onChanged_(text);
}

QWidget* Select::build() {
  auto* box = new QComboBox;
  for (const std::string& o : options_) box->addItem(QString::fromStdString(o));
  box->setPlaceholderText(QString::fromLatin1(kPlaceholder));
  box->setCurrentIndex(current_);
  std::weak_ptr<Widget> weak = weak_from_this();
  // activated: the user's choices only, a repeated one included.
  QObject::connect(box, &QComboBox::activated, box, [weak](int i) {
    if (std::shared_ptr<Widget> self = weak.lock()) static_cast<Select&>(*self).choose(i);
  });
  return box;
}

}  // namespace wexel::lumo
