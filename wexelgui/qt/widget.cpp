#include "wexelgui/qt/widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "wexelgui/qt/gui_thread.h"
#include "wexelgui/qt/key_names.h"
#include "wexelgui/qt/menu_bar_widget.h"

namespace wexel::lumo {

namespace {

// GUI thread: takes the widgets of `records` out of `from`, so deleting
// `from` leaves them alive for their records. A widget that has moved on
// to another window or container since stays where it is now.
void detachAll(QWidget* from, const std::vector<std::shared_ptr<Widget>>& records) {
  if (!from) return;
  for (const std::shared_ptr<Widget>& r : records)
    // No explicit hide: a widget that the script did not hide shows again
    // by itself when a layout takes it.
    if (QWidget* w = r->builtWidget(); w && from->isAncestorOf(w)) w->setParent(nullptr);
}

}  // namespace

// ---------------------------------------------------------------- Widget

Widget::~Widget() {
  // No posted work holds this record any more (it holds a reference), so
  // the GUI thread is done with w_ and shown_.
  if (!w_ && shown_.empty()) return;
  postToGuiThread([w = w_, shown = std::move(shown_)] {
    detachAll(w, shown);
    // Later: this may run inside one of the widget's own Qt callbacks.
    if (w) w->deleteLater();
  });
}

QWidget* Widget::qwidget() {
  if (!w_) {
    w_ = build();
    if (!visible()) w_->setVisible(false);
    if (disabled()) w_->setEnabled(false);
  }
  return w_;
}

void Widget::post(std::function<void(Widget&)> fn) {
  postToGuiThread([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

void Widget::setVisible(bool v) {
  post([v](Widget& w) {
    w.visible_.store(v, std::memory_order_relaxed);
    // A widget that nothing shows yet would become a window of its own.
    QWidget* q = w.qwidget();
    if (!v || q->parentWidget()) q->setVisible(v);
  });
}

void Widget::setDisabled(bool d) {
  post([d](Widget& w) {
    w.disabled_.store(d, std::memory_order_relaxed);
    w.qwidget()->setEnabled(!d);
  });
}

void Widget::refresh() {
  post([](Widget& w) { w.qwidget()->update(); });
}

void Widget::setShown(std::vector<std::shared_ptr<Widget>> shown) {
  std::vector<std::shared_ptr<Widget>> dropped;
  for (std::shared_ptr<Widget>& old : shown_)
    if (std::find(shown.begin(), shown.end(), old) == shown.end()) dropped.push_back(old);
  detachAll(w_, dropped);
  shown_ = std::move(shown);
}

void Widget::addShown(std::shared_ptr<Widget> w) { shown_.push_back(std::move(w)); }

// ---------------------------------------------------------------- Window

namespace {

// The windows kept alive by being shown (GUI thread).
std::vector<std::shared_ptr<Window>>& openList() {
  static auto* v = new std::vector<std::shared_ptr<Window>>;
  return *v;
}

class WindowWidget;

// Delivers key presses and releases anywhere inside one of our windows to
// that window's callbacks, without taking them from the focused widget.
class KeyTap final : public QObject {
 public:
  static void ensure() {
    static KeyTap* tap = nullptr;
    if (!tap) {
      tap = new KeyTap(qApp);
      qApp->installEventFilter(tap);
    }
  }
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* e) override;
};

}  // namespace

struct Window::Impl final : public QWidget {
  explicit Impl(Window* owner) : owner(owner) {
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The menu bar spans the window; the content sits in a box of its own
    // whose margins depend on what it is.
    contentBox = new QVBoxLayout;
    contentBox->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(contentBox, 1);
  }

  void closeEvent(QCloseEvent* e) override {
    if (hideOnClose) {
      e->ignore();
      hide();
      owner->shown_.store(false);
      return;
    }
    e->accept();
    closed();
  }

  // The window has been closed: it lets go of its content and leaves the
  // open list, then tells the script.
  void closed() {
    owner->shown_.store(false);
    std::function<void()> cb = onClosed;
    std::vector<std::shared_ptr<Window>>& open = openList();
    std::shared_ptr<Window> keep;
    for (auto it = open.begin(); it != open.end(); ++it)
      if (it->get() == owner) {
        keep = *it;
        open.erase(it);
        break;
      }
    if (cb) cb();
  }

  // A content of a fixed size (a game's field) fills the window exactly:
  // no margins then.
  void setContentWidgets(std::shared_ptr<Widget> c, std::shared_ptr<Widget> bar, bool fixedSize = false) {
    std::vector<std::shared_ptr<Widget>> gone;
    if (content && content != c) gone.push_back(content);
    if (menuBar && menuBar != bar) gone.push_back(menuBar);
    detachAll(this, gone);
    content = std::move(c);
    menuBar = std::move(bar);
    if (menuBar) layout->insertWidget(0, menuBar->qwidget());
    if (content) {
      if (content->marginsAsContent() && !fixedSize) {
        QStyle* st = style();
        contentBox->setContentsMargins(st->pixelMetric(QStyle::PM_LayoutLeftMargin),
                                       st->pixelMetric(QStyle::PM_LayoutTopMargin),
                                       st->pixelMetric(QStyle::PM_LayoutRightMargin),
                                       st->pixelMetric(QStyle::PM_LayoutBottomMargin));
      } else {
        contentBox->setContentsMargins(0, 0, 0, 0);
      }
      contentBox->addWidget(content->qwidget(), 1);
    }
    for (Widget* r : {menuBar.get(), content.get()})
      if (r && r->visible()) r->qwidget()->show();
  }

  Window* owner;
  QVBoxLayout* layout;
  QVBoxLayout* contentBox;
  std::shared_ptr<Widget> content;
  std::shared_ptr<Widget> menuBar;
  std::function<void()> onClosed;
  std::function<void(const std::string&)> onKeyDown, onKeyUp;
  bool hideOnClose = false;
};

namespace {

bool KeyTap::eventFilter(QObject* obj, QEvent* e) {
  if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
  // Qt offers an unaccepted key to each parent in turn; take it once, at
  // the widget it is meant for.
  auto* w = qobject_cast<QWidget*>(obj);
  if (!w) return false;
  QWidget* focus = QApplication::focusWidget();
  if (focus ? w != focus : !w->isWindow()) return false;
  auto* win = dynamic_cast<Window::Impl*>(w->window());
  if (!win) return false;
  auto* ke = static_cast<QKeyEvent*>(e);
  if (isToolkitRepeat(*ke)) return false;
  std::string name = keyName(keyPressOf(*ke));
  if (name.empty()) return false;
  if (e->type() == QEvent::KeyPress) {
    if (win->onKeyDown) win->onKeyDown(name);
  } else if (win->onKeyUp) {
    win->onKeyUp(name);
  }
  return false;
}

}  // namespace

std::shared_ptr<Window> Window::make(std::string title, std::string* error) {
  std::shared_ptr<Window> win(new Window);
  std::optional<std::string> err = callOnGuiThread([&] {
    KeyTap::ensure();
    win->impl_ = new Impl(win.get());
    win->impl_->setWindowTitle(QString::fromStdString(title));
  });
  if (err) {
    if (error) *error = *err;
    return nullptr;
  }
  return win;
}

Window::~Window() {
  if (!impl_) return;
  postToGuiThread([impl = impl_] {
    impl->setContentWidgets(nullptr, nullptr);
    impl->hide();
    impl->deleteLater();
  });
}

QWidget* Window::qwidget() const noexcept { return impl_; }

void Window::post(std::function<void(Window&)> fn) {
  postToGuiThread([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

void Window::setTitle(std::string title) {
  post([title = std::move(title)](Window& w) { w.impl_->setWindowTitle(QString::fromStdString(title)); });
}

void Window::setContent(std::shared_ptr<Widget> content, std::shared_ptr<Widget> bar) {
  post([content = std::move(content), bar = std::move(bar)](Window& w) mutable {
    w.impl_->setContentWidgets(std::move(content), std::move(bar));
  });
}

void Window::show() {
  post([](Window& w) {
    std::vector<std::shared_ptr<Window>>& open = openList();
    if (std::none_of(open.begin(), open.end(), [&](const auto& p) { return p.get() == &w; }))
      open.push_back(w.shared_from_this());
    w.shown_.store(true);
    w.impl_->show();
    w.impl_->raise();
  });
}

void Window::hide() {
  post([](Window& w) {
    w.shown_.store(false);
    w.impl_->hide();
  });
}

QSize screensRoom() {
  QRect all;
  for (const QScreen* s : QGuiApplication::screens()) all = all.united(s->availableGeometry());
  constexpr int kNoScreen = 4096;
  return all.isEmpty() ? QSize(kNoScreen, kNoScreen) : all.size();
}

void Window::resize(float width, float height) {
  post([width, height](Window& w) {
    // Device-independent units: Qt's logical pixels.
    // NaN and sizes beyond Qt's limit would overflow the conversion.
    auto px = [](float v) { return v >= 1.0f ? int(std::min(v + 0.5f, float(QWIDGETSIZE_MAX))) : 1; };
    w.impl_->resize(QSize(px(width), px(height)).boundedTo(screensRoom()));
  });
}

void Window::setFixedSize(bool fixed) {
  post([fixed](Window& w) {
    if (fixed) {
      w.impl_->setFixedSize(w.impl_->size());
    } else {
      w.impl_->setMinimumSize(0, 0);
      w.impl_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
  });
}

void Window::setHideOnClose() {
  post([](Window& w) { w.impl_->hideOnClose = true; });
}

void Window::setOnClosed(std::function<void()> fn) {
  post([fn = std::move(fn)](Window& w) mutable { w.impl_->onClosed = std::move(fn); });
}

void Window::setOnKeyDown(std::function<void(const std::string&)> fn) {
  if (!fn) return;
  post([fn = std::move(fn)](Window& w) mutable { w.impl_->onKeyDown = std::move(fn); });
}

void Window::setOnKeyUp(std::function<void(const std::string&)> fn) {
  if (!fn) return;
  post([fn = std::move(fn)](Window& w) mutable { w.impl_->onKeyUp = std::move(fn); });
}

void Window::close() {
  post([](Window& w) { w.impl_->close(); });
}

void Window::fixContentSize(std::shared_ptr<Widget> content, int width, int height) {
  auto run = [this, content = std::move(content), width, height]() mutable {
    impl_->setContentWidgets(content, nullptr, true);
    QSize min = content ? content->qwidget()->minimumSizeHint() : QSize();
    QSize want(std::max(width, min.width()), std::max(height, min.height()));
    impl_->setFixedSize(want.boundedTo(screensRoom()));
  };
  if (onGuiThread()) {
    run();
  } else {
    callOnGuiThread(run);
  }
}

std::vector<std::shared_ptr<Window>> openWindows() { return openList(); }

// ---------------------------------------------------------------- a menu bar as a widget

namespace {

class MenuBarRecord final : public Widget {
 public:
  explicit MenuBarRecord(std::shared_ptr<MenuBar> bar) : bar_(std::move(bar)) {}
  ~MenuBarRecord() override {
    // The bar forgets the widget that is about to go.
    postToGuiThread([bar = bar_, w = builtWidget()] {
      if (static_cast<QWidget*>(bar->widget) == w) bar->widget = nullptr;
    });
  }

 private:
  QWidget* build() override { return newMenuBarWidget(*bar_, nullptr); }
  std::shared_ptr<MenuBar> bar_;
};

}  // namespace

std::shared_ptr<Widget> newMenuBarRecord(std::shared_ptr<MenuBar> bar) {
  return std::make_shared<MenuBarRecord>(std::move(bar));
}

}  // namespace wexel::lumo
