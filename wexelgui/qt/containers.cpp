#include "wexelgui/qt/containers.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QGridLayout>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>

#include "wexelgui/qt/app.h"

namespace wexel::lumo {

namespace {

// GUI thread, once a record's widget sits in its new parent: shown unless
// the script hid it (an earlier container may have hidden it on leaving).
void settle(const std::shared_ptr<Widget>& r) { r->qwidget()->setVisible(r->visible()); }

// GUI thread: whether showing r inside host would put a widget inside
// itself, which Qt never returns from. Only items appended later can: the
// items of the other containers exist before the container does.
bool wouldEnclose(const std::shared_ptr<Widget>& r, QWidget* host) {
  QWidget* w = r->qwidget();
  return w == host || w->isAncestorOf(host);
}

// A size from the script, in logical pixels; nonsense becomes 0 or Qt's
// largest size rather than an undefined conversion.
int pixels(float v) {
  if (!(v > 0)) return 0;
  return v >= float(QWIDGETSIZE_MAX) ? QWIDGETSIZE_MAX : int(std::lround(v));
}

template <class L>
L* noMargins(L* layout) {
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

// ---------------------------------------------------------------- border layout

// Top and bottom span the width at their preferred heights, left and right
// take their preferred widths between them, and the center has the rest.
// Empty places (null or hidden) take no room and no spacing.
class BorderLayout final : public QLayout {
 public:
  enum Place { Top, Bottom, Left, Right, Center };

  explicit BorderLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  ~BorderLayout() override {
    for (Entry& e : entries_) delete e.item;
  }

  void put(Place at, QWidget* w) {
    addChildWidget(w);
    entries_.push_back({at, new QWidgetItem(w)});
    invalidate();
  }

  // Items that Qt itself adds go to the center.
  void addItem(QLayoutItem* item) override { entries_.push_back({Center, item}); }
  int count() const override { return int(entries_.size()); }
  QLayoutItem* itemAt(int i) const override {
    return i >= 0 && i < count() ? entries_[size_t(i)].item : nullptr;
  }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = entries_[size_t(i)].item;
    entries_.erase(entries_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }

  QSize sizeHint() const override { return total(&QLayoutItem::sizeHint); }
  QSize minimumSize() const override { return total(&QLayoutItem::minimumSize); }

  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    QRect r = contentsRect();
    Sizes s = sizes(&QLayoutItem::sizeHint);
    int sp = gap();
    int top = r.top(), bottom = r.bottom() + 1, left = r.left(), right = r.right() + 1;
    if (s.used[Top]) top += s.at[Top].height() + sp;
    if (s.used[Bottom]) bottom -= s.at[Bottom].height() + sp;
    if (s.used[Left]) left += s.at[Left].width() + sp;
    if (s.used[Right]) right -= s.at[Right].width() + sp;
    int middle = std::max(0, bottom - top);
    for (const Entry& e : entries_) {
      if (e.item->isEmpty()) continue;
      switch (e.at) {
        case Top: e.item->setGeometry(QRect(r.left(), r.top(), r.width(), s.at[Top].height())); break;
        case Bottom:
          e.item->setGeometry(QRect(r.left(), r.bottom() + 1 - s.at[Bottom].height(), r.width(), s.at[Bottom].height()));
          break;
        case Left: e.item->setGeometry(QRect(r.left(), top, s.at[Left].width(), middle)); break;
        case Right: e.item->setGeometry(QRect(r.right() + 1 - s.at[Right].width(), top, s.at[Right].width(), middle)); break;
        case Center: e.item->setGeometry(QRect(left, top, std::max(0, right - left), middle)); break;
      }
    }
  }

 private:
  struct Entry {
    Place at;
    QLayoutItem* item;
  };
  struct Sizes {
    std::array<QSize, 5> at{};
    std::array<bool, 5> used{};
  };

  int gap() const {
    int sp = spacing();
    if (sp < 0 && parentWidget()) sp = parentWidget()->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    return sp < 0 ? 6 : sp;
  }

  // Per place, the largest size of its shown items.
  Sizes sizes(QSize (QLayoutItem::*of)() const) const {
    Sizes s;
    for (const Entry& e : entries_) {
      if (e.item->isEmpty()) continue;
      s.at[e.at] = s.at[e.at].expandedTo((e.item->*of)());
      s.used[e.at] = true;
    }
    return s;
  }

  QSize total(QSize (QLayoutItem::*of)() const) const {
    Sizes s = sizes(of);
    int sp = gap();
    auto w = [&](Place p) { return s.used[p] ? s.at[p].width() : 0; };
    auto h = [&](Place p) { return s.used[p] ? s.at[p].height() : 0; };
    auto gapIf = [&](Place p) { return s.used[p] ? sp : 0; };
    int middleW = w(Left) + gapIf(Left) + w(Center) + gapIf(Right) + w(Right);
    int middleH = std::max({h(Left), h(Center), h(Right)});
    int width = std::max({w(Top), w(Bottom), middleW});
    int height = h(Top) + gapIf(Top) + middleH + gapIf(Bottom) + h(Bottom);
    QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
  }

  std::vector<Entry> entries_;
};

// ---------------------------------------------------------------- plain containers

enum class Arrangement { VBox, HBox, Border, Columns, Rows, Form };

// A plain container: a host widget with one layout over a fixed list of
// records (null entries are empty places of a border).
class LayoutContainer final : public Widget {
 public:
  LayoutContainer(Arrangement how, WidgetList items, int64_t count = 0)
      : how_(how), items_(std::move(items)), count_(count) {}
  bool marginsAsContent() const noexcept override { return true; }

 private:
  QWidget* build() override {
    QWidget* host = new QWidget;
    switch (how_) {
      case Arrangement::VBox:
      case Arrangement::HBox: {
        auto* box = noMargins(new QBoxLayout(how_ == Arrangement::VBox ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, host));
        for (const auto& r : items_) box->addWidget(r->qwidget());
        break;
      }
      case Arrangement::Border: {
        auto* border = new BorderLayout(host);
        for (size_t i = 0; i < items_.size(); i++)
          if (items_[i]) border->put(BorderLayout::Place(i), items_[i]->qwidget());
        break;
      }
      case Arrangement::Columns:
      case Arrangement::Rows: layGrid(noMargins(new QGridLayout(host))); break;
      case Arrangement::Form: {
        auto* form = noMargins(new QFormLayout(host));
        for (size_t i = 0; i < items_.size(); i += 2) {
          if (i + 1 < items_.size()) {
            form->addRow(items_[i]->qwidget(), items_[i + 1]->qwidget());
          } else {
            form->addRow(items_[i]->qwidget());
          }
        }
        break;
      }
    }
    WidgetList shown;
    for (const auto& r : items_)
      if (r) shown.push_back(r);
    for (const auto& r : shown) settle(r);
    setShown(std::move(shown));
    return host;
  }

  // Equal cells: `count` columns filled row by row, or `count` rows filled
  // column by column.
  void layGrid(QGridLayout* grid) {
    const int64_t n = int64_t(items_.size());
    const int64_t lines = std::clamp<int64_t>(count_, 1, std::max<int64_t>(n, 1));
    for (int64_t i = 0; i < n; i++) {
      int64_t a = i / lines, b = i % lines;
      int row = int(how_ == Arrangement::Columns ? a : b), col = int(how_ == Arrangement::Columns ? b : a);
      grid->addWidget(items_[size_t(i)]->qwidget(), row, col);
    }
    for (int c = 0; c < grid->columnCount(); c++) grid->setColumnStretch(c, 1);
    for (int r = 0; r < grid->rowCount(); r++) grid->setRowStretch(r, 1);
  }

  const Arrangement how_;
  const WidgetList items_;
  const int64_t count_;
};

}  // namespace

std::shared_ptr<Widget> newBox(bool horizontal, WidgetList items) {
  return std::make_shared<LayoutContainer>(horizontal ? Arrangement::HBox : Arrangement::VBox, std::move(items));
}

std::shared_ptr<Widget> newBorder(std::shared_ptr<Widget> top, std::shared_ptr<Widget> bottom,
                                  std::shared_ptr<Widget> left, std::shared_ptr<Widget> right,
                                  std::shared_ptr<Widget> center) {
  // In BorderLayout::Place order.
  WidgetList places{std::move(top), std::move(bottom), std::move(left), std::move(right), std::move(center)};
  return std::make_shared<LayoutContainer>(Arrangement::Border, std::move(places));
}

std::shared_ptr<Widget> newGrid(bool byRows, int64_t count, WidgetList items) {
  return std::make_shared<LayoutContainer>(byRows ? Arrangement::Rows : Arrangement::Columns, std::move(items), count);
}

std::shared_ptr<Widget> newForm(WidgetList items) {
  return std::make_shared<LayoutContainer>(Arrangement::Form, std::move(items));
}

// ---------------------------------------------------------------- Split

// The splitter keeps the offset itself (it may outlive its record by a
// turn of the loop) and gives the leading side its share of the space at
// every layout, so the share holds as the window is resized.
class Split::Impl final : public QSplitter {
 public:
  explicit Impl(Qt::Orientation o) : QSplitter(o) {
    setChildrenCollapsible(false);
    // Only the user's drags move the divider through moveSplitter.
    connect(this, &QSplitter::splitterMoved, this, [this](int, int) {
      QList<int> s = sizes();
      if (s.size() == 2 && s[0] + s[1] > 0) offset = double(s[0]) / double(s[0] + s[1]);
    });
  }

  void apply() {
    if (count() < 2) return;
    int total = (orientation() == Qt::Horizontal ? width() : height()) - handleWidth();
    if (total <= 0) return;  // not laid out yet: the first resize applies it
    double share = std::isfinite(offset) ? std::clamp(offset, 0.0, 1.0) : 0.5;
    int lead = int(std::lround(share * total));
    setSizes({lead, total - lead});
  }

  double offset = 0.5;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QSplitter::resizeEvent(e);
    apply();
  }
};

Split::Split(bool horizontal, std::shared_ptr<Widget> leading, std::shared_ptr<Widget> trailing)
    : horizontal_(horizontal), leading_(std::move(leading)), trailing_(std::move(trailing)) {}

QWidget* Split::build() {
  auto* s = new Impl(horizontal_ ? Qt::Horizontal : Qt::Vertical);
  s->addWidget(leading_->qwidget());
  s->addWidget(trailing_->qwidget());
  settle(leading_);
  settle(trailing_);
  setShown({leading_, trailing_});
  return s;
}

void Split::setOffset(double offset) {
  postAs<Split>([offset](Split& sp) {
    Impl* s = static_cast<Impl*>(sp.qwidget());
    // NaN differs from everything, itself included.
    if (offset == s->offset) return;
    s->offset = offset;
    s->apply();
    s->update();
  });
}

// ---------------------------------------------------------------- Scroll

QWidget* Scroll::build() {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidget(content_->qwidget());
  settle(content_);
  setShown({content_});
  return area;
}

void Scroll::setMinSize(float width, float height) {
  post([w = pixels(width), h = pixels(height)](Widget& s) {
    QWidget* area = s.qwidget();
    area->setMinimumSize(w, h);
    area->updateGeometry();
    area->update();
  });
}

// ---------------------------------------------------------------- Tabs

QWidget* Tabs::build() {
  auto* tabs = new QTabWidget;
  // The mirror, not the record: the widget may outlive the record by a
  // turn of the loop, and taking its pages out changes the current tab.
  auto mirror = std::shared_ptr<std::atomic<int64_t>>(shared_from_this(), &selected_);
  QObject::connect(tabs, &QTabWidget::currentChanged, tabs,
                   [weak = std::weak_ptr<std::atomic<int64_t>>(mirror)](int i) {
                     if (auto m = weak.lock()) m->store(i, std::memory_order_relaxed);
                   });
  return tabs;
}

void Tabs::select(int64_t i) {
  postAs<Tabs>([i](Tabs& t) {
    auto* tabs = static_cast<QTabWidget*>(t.qwidget());
    if (i < 0 || i >= tabs->count() || i == tabs->currentIndex()) return;
    tabs->setCurrentIndex(int(i));
  });
}

void Tabs::append(std::string title, std::shared_ptr<Widget> content) {
  postAs<Tabs>([title = std::move(title), content = std::move(content)](Tabs& t) {
    auto* tabs = static_cast<QTabWidget*>(t.qwidget());
    if (wouldEnclose(content, tabs)) return;
    t.addShown(content);
    // The tabs show and hide their pages themselves.
    tabs->addTab(content->qwidget(), QString::fromStdString(title));
  });
}

// ---------------------------------------------------------------- Accordion

QWidget* Accordion::build() {
  QWidget* host = new QWidget;
  auto* column = noMargins(new QVBoxLayout(host));
  column->setSpacing(0);
  column->addStretch(1);
  return host;
}

void Accordion::append(std::string title, std::shared_ptr<Widget> detail) {
  postAs<Accordion>([title = std::move(title), detail = std::move(detail)](Accordion& a) {
    QWidget* host = a.qwidget();
    if (wouldEnclose(detail, host)) return;
    auto* column = static_cast<QVBoxLayout*>(host->layout());
    auto* button = new QToolButton(host);
    button->setText(QString::fromStdString(title));
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setArrowType(Qt::RightArrow);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The detail sits in a holder that opening shows, so the detail's own
    // visibility stays the script's.
    auto* holder = new QWidget(host);
    noMargins(new QVBoxLayout(holder))->addWidget(detail->qwidget());
    holder->setVisible(false);
    QObject::connect(button, &QToolButton::toggled, holder, [button, holder](bool open) {
      button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      holder->setVisible(open);
    });
    // Before the stretch that keeps the items at the top.
    column->insertWidget(column->count() - 1, button);
    column->insertWidget(column->count() - 1, holder);
    a.addShown(detail);
    settle(detail);
  });
}

}  // namespace wexel::lumo
