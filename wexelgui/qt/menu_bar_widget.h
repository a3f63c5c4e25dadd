// The Qt side of our menu bar (menus.h), for the widgets of this folder.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "wexelgui/qt/menus.h"

namespace wexel::lumo {

// One label of the bar: its menu, hovered, active (its pop-up is open).
class MenuBarLabel : public QWidget {
 public:
  MenuBarLabel(std::shared_ptr<Menu> menu, QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  void setActive(bool a);

  // Opens the pop-up under the label, as a tap does.
  void open();

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  std::shared_ptr<Menu> menu_;
  bool hover_ = false;
  bool active_ = false;
};

// The bar: a row of labels over a background, a divider line under it.
struct MenuBar::Widget : public QWidget {
  explicit Widget(MenuBar* bar, QWidget* parent = nullptr);
  void paintEvent(QPaintEvent*) override;
  std::vector<MenuBarLabel*> labels;
};

// Makes the bar's widget (GUI thread) and records it in the bar.
QWidget* newMenuBarWidget(MenuBar& bar, QWidget* parent);

}  // namespace wexel::lumo
