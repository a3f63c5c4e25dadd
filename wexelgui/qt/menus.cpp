/*
 * Draws the in-window menu bar and builds its pop-ups from the menu records. The bar's widget
 * makes one label for each menu when it is constructed; a left press on a label builds a fresh
 * QMenu from the items, and choosing an entry runs that item's action. Hiding the pop-up clears
 * the label's highlight and disposes of the menu. The bar record reaches its widget through a
 * plain pointer, so showing, hiding and redrawing have a visible effect only once newMenuBarWidget
 * has set it.
 */
#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "wexelgui/qt/menu_bar_widget.h"

namespace wexel::lumo {

namespace {

// Half the style's spacing plus 2, so 6 gives 5. A style without a fixed spacing answers -1, which
// halves to 0 and leaves 2.
int innerPadding(const QWidget* w) { return w->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, w) / 2 + 2; }

// What a pop-up shows beside an item: the shortcut after a tab, which
// QMenu draws in its shortcut column without binding it to any key.
QString shortcutText(const MenuItem& item) {
  QKeySequence seq;
  // A standard shortcut takes precedence over controlKey, which is read only under None. With
  // neither, the sequence is empty and so is the text.
  switch (item.standard) {
    case StandardShortcut::Cut:
      seq = QKeySequence(QKeySequence::Cut);
      break;
    case StandardShortcut::Copy:
      seq = QKeySequence(QKeySequence::Copy);
      break;
    case StandardShortcut::Paste:
      seq = QKeySequence(QKeySequence::Paste);
      break;
    case StandardShortcut::None:
      if (!item.controlKey.empty()) seq = QKeySequence(QString::fromStdString("Ctrl+" + item.controlKey));
      break;
  }
  return seq.toString(QKeySequence::NativeText);
}

// A new pop-up of the menu's items as they are now.
QMenu* newPopup(const Menu& menu, QWidget* parent) {
  auto* popup = new QMenu(parent);
  for (const std::shared_ptr<MenuItem>& item : menu.items) {
    if (!item) continue;
    if (item->separator) {
      popup->addSeparator();
      continue;
    }
    QString text = QString::fromStdString(item->label);
    if (QString sc = shortcutText(*item); !sc.isEmpty()) text += "\t" + sc;
    QAction* a = popup->addAction(text);
    a->setEnabled(!item->disabled.load());
    // Only checked items become checkable. Choosing one toggles this QAction alone; the record's
    // flag changes only if something else sets it.
    if (item->checked.load()) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    // The pop-up doesn't keep the item alive: if the record has gone, the choice does nothing. The
    // locked pointer holds the item while its own action runs.
    std::weak_ptr<MenuItem> weak = item;
    QObject::connect(a, &QAction::triggered, [weak] {
      if (std::shared_ptr<MenuItem> it = weak.lock(); it && it->action) it->action();
    });
  }
  return popup;
}

}  // namespace

// ---------------------------------------------------------------- MenuBar

void MenuBar::setVisible(bool v) {
  // Stored even without a widget: the widget's constructor reads it, so a bar hidden early starts
  // hidden.
  visible_.store(v);
  if (widget) widget->setVisible(v);
}

void MenuBar::refresh() {
  if (!widget) return;
  widget->update();
  for (MenuBarLabel* l : widget->labels) l->update();
}

// ---------------------------------------------------------------- labels

MenuBarLabel::MenuBarLabel(std::shared_ptr<Menu> menu, QWidget* parent) : QWidget(parent), menu_(std::move(menu)) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
}

QSize MenuBarLabel::sizeHint() const {
  const int pad = innerPadding(this);
  QSize text = fontMetrics().size(Qt::TextSingleLine, QString::fromStdString(menu_->label));
  // With a pad of 5 the label is 20 wider and 10 higher than its text. paintEvent insets the text
  // by the same 2 * pad and pad, so change both together.
  return text + QSize(4 * pad, 2 * pad);
}

void MenuBarLabel::setActive(bool a) {
  active_ = a;
  update();
}

void MenuBarLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int pad = innerPadding(this);
  if (active_ || hover_) {
    // Active wins over hovered, so the label of an open menu keeps its highlight under the
    // pointer.
    QColor bg = active_ ? palette().color(QPalette::Highlight) : palette().color(QPalette::Midlight);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(rect(), pad, pad);
  }
  p.setPen(active_ ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::WindowText));
  p.drawText(rect().adjusted(2 * pad, pad, -2 * pad, -pad), Qt::AlignVCenter | Qt::AlignLeft,
             QString::fromStdString(menu_->label));
}

void MenuBarLabel::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void MenuBarLabel::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void MenuBarLabel::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) open();
}

void MenuBarLabel::open() {
  // A label's parent is always its bar.
  for (MenuBarLabel* other : static_cast<MenuBar::Widget*>(parentWidget())->labels)
    if (other != this) other->setActive(false);
  setActive(true);
  QMenu* popup = newPopup(*menu_, this);
  // QMenu hides before it triggers the chosen action, so deleting the pop-up here at once would
  // lose the action; deleteLater waits for the event loop.
  QObject::connect(popup, &QMenu::aboutToHide, this, [this, popup] {
    setActive(false);
    popup->deleteLater();
  });
  // The label's bottom left corner, in screen coordinates. popup() returns without waiting for a
  // choice, so the cleanup hangs on aboutToHide.
  popup->popup(mapToGlobal(QPoint(0, height())));
}

// ---------------------------------------------------------------- the bar

MenuBar::Widget::Widget(MenuBar* bar, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  const int pad = innerPadding(this);
  // The bottom margin of 1 keeps the labels off the divider that paintEvent draws in the last
  // pixel row.
  row->setContentsMargins(pad, 0, pad, 1);
  row->setSpacing(pad);
  for (const std::shared_ptr<Menu>& m : bar->menus()) {
    auto* l = new MenuBarLabel(m, this);
    labels.push_back(l);
    row->addWidget(l);
  }
  row->addStretch(1);
  setAutoFillBackground(true);
  setVisible(bar->visible());
}

void MenuBar::Widget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  // Drawn after the background, which would cover it: in a bar 30 high, the line is row 29.
  p.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

QWidget* newMenuBarWidget(MenuBar& bar, QWidget* parent) {
  auto* w = new MenuBar::Widget(&bar, parent);
  // A later call for the same bar replaces this pointer, and setVisible and refresh then reach
  // only the newer widget.
  bar.widget = w;
  return w;
}

}  // namespace wexel::lumo
