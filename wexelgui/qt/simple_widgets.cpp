/*
 * Builds the Qt widgets behind the simple records: button, check box, entry, label, separator and
 * activity indicator. Changes from the program travel through postAs and are applied to the widget
 * there; changes by the user come back through Qt signals, which update the record before its
 * callback runs. Check and Entry handlers hold weak references, so a signal neither keeps a record
 * alive nor uses one that is gone. Setting a check or an entry from the program sends the same
 * signals, so its change callback runs then too.
 */
#include "wexelgui/qt/simple_widgets.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include "wexelgui/qt/plain_text_edit.h"
#include "wexelgui/qt/theme_icons.h"

namespace wexel::lumo {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A multi-line entry that hands Shift+Enter and Ctrl+Enter to its submit
// callback while it has one; plain Enter starts a new line.
class MultiLineEdit final : public PlainTextEdit {
 public:
  std::function<bool()> submit;  // false: not taken

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // When submit is empty or answers false, the key falls through to the editor as ordinary
    // input.
    if (enter && (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) && submit && submit()) return;
    PlainTextEdit::keyPressEvent(e);
  }
};

// A line across the space it is given, or down it when it sits in a row.
class SeparatorLine final : public QFrame {
 public:
  SeparatorLine() {
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QWidget* parent = parentWidget();
    // The direction is looked up at each show, because the line has no parent layout yet when it
    // is made. Only a horizontal box layout turns it upright; any other layout, or no parent,
    // leaves it flat.
    auto* box = parent ? qobject_cast<QBoxLayout*>(parent->layout()) : nullptr;
    bool inRow = box && (box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft);
    setFrameShape(inRow ? QFrame::VLine : QFrame::HLine);
    QFrame::showEvent(e);
  }
};

// Eight dots in a ring, the brightest one moving round while it turns.
class Spinner final : public QWidget {
 public:
  Spinner() {
    // One dot every 80 ms: a full turn of eight takes 640 ms.
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      step_ = (step_ + 1) % kDots;
      update();
    });
  }
  void setTurning(bool on) {
    if (on) {
      timer_.start();
    } else {
      timer_.stop();
    }
    // Needed on stopping too: the repaint with an inactive timer is what clears the dots.
    update();
  }
  QSize sizeHint() const override { return {24, 24}; }
  QSize minimumSizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!timer_.isActive()) return;  // a stopped indicator shows nothing
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    QColor ink = palette().color(QPalette::WindowText);
    for (int i = 0; i < kDots; i++) {
      // How many steps ago dot i was the brightest; adding kDots keeps the value from going
      // negative. At step 2, dot 0 has age 2 and dot 3 has (2 - 3 + 8) % 8 = 7. The divisor of 9
      // below leaves even age 7 faintly visible, at about 0.22.
      int age = (step_ - i + kDots) % kDots;
      ink.setAlphaF(1.0 - age / qreal(kDots + 1));
      p.setBrush(ink);
      p.save();
      p.rotate(i * 360.0 / kDots);
      // Each dot is drawn at the top of a turned painter. Its outer edge lies at 0.35 + 0.09 =
      // 0.44 of the shorter side, inside the half that is available.
      p.drawEllipse(QPointF(0, -side * 0.35), side * 0.09, side * 0.09);
      p.restore();
    }
  }

 private:
  static constexpr int kDots = 8;
  QTimer timer_;
  int step_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- Button

QWidget* Button::build() {
  auto* b = new QPushButton(qs(text_));
  // A negative icon_ means no icon.
  if (icon_ >= 0) b->setIcon(themeIcon(size_t(icon_)));
  // The record outlives every tap: a shown button's record is kept alive
  // by what shows it, and the callback holds no record.
  QObject::connect(b, &QPushButton::clicked, b, [tap = onTap_] {
    if (tap) tap();
  });
  return b;
}

void Button::setText(std::string text) {
  postAs<Button>([text = std::move(text)](Button& b) {
    auto* w = static_cast<QPushButton*>(b.qwidget());
    w->setText(qs(text));
    w->update();
  });
}

// ---------------------------------------------------------------- Check

QWidget* Check::build() {
  auto* c = new QCheckBox(qs(text_));
  // Set before the signal is connected, so the starting state is not reported as a change.
  c->setChecked(checked());
  QObject::connect(c, &QCheckBox::toggled, c, [self = std::weak_ptr<Widget>(weak_from_this())](bool on) {
    auto rec = std::static_pointer_cast<Check>(self.lock());
    if (!rec) return;
    // Stored before the callback, which can then read the new state from the record.
    rec->checked_.store(on, std::memory_order_relaxed);
    if (rec->onChanged_) rec->onChanged_(on);
  });
  return c;
}

void Check::setChecked(bool on) {
  // QCheckBox emits toggled only for a change.
  postAs<Check>([on](Check& c) { static_cast<QCheckBox*>(c.qwidget())->setChecked(on); });
}

void Check::setOnChanged(std::function<void(bool)> fn) {
  // Queued like setChecked(), so the two take effect in the order they were called.
  postAs<Check>([fn = std::move(fn)](Check& c) mutable { c.onChanged_ = std::move(fn); });
}

// ---------------------------------------------------------------- Entry

QWidget* Entry::build() {
  auto self = std::weak_ptr<Widget>(weak_from_this());
  auto rec = [self] { return std::static_pointer_cast<Entry>(self.lock()); };
  if (!multiLine_) {
    auto* e = new QLineEdit(qs(text_.get()));
    QObject::connect(e, &QLineEdit::textChanged, e, [rec](const QString& now) {
      if (auto r = rec()) r->edited(now.toStdString());
    });
    QObject::connect(e, &QLineEdit::returnPressed, e, [rec] {
      if (auto r = rec()) r->submitted();
    });
    return e;
  }
  auto* e = new MultiLineEdit;
  e->setPlainText(qs(text_.get()));
  e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  e->setWordWrapMode(QTextOption::WordWrap);
  QObject::connect(e, &QPlainTextEdit::textChanged, e, [rec, e] {
    if (auto r = rec()) r->edited(e->toPlainText().toStdString());
  });
  // Answers false without a handler, and Shift+Enter or Ctrl+Enter then goes to the editor as
  // usual.
  e->submit = [rec] {
    auto r = rec();
    if (!r || !r->onSubmitted_) return false;
    r->submitted();
    return true;
  };
  return e;
}

void Entry::edited(std::string now) {
  // A multi-line edit also says "changed" for changes of format only.
  if (now == text_.get()) return;
  // The record is updated first, so a callback that reads the entry finds the new text.
  text_.set(now);
  if (onChanged_) onChanged_(now);
}

void Entry::submitted() {
  if (onSubmitted_) onSubmitted_(text_.get());
}

void Entry::setText(std::string text) {
  postAs<Entry>([text = std::move(text)](Entry& en) {
    QWidget* w = en.qwidget();
    // Qt sets the text of a disabled widget as it is: no need to enable it
    // for the change.
    if (en.multiLine_) {
      auto* e = static_cast<QPlainTextEdit*>(w);
      e->setPlainText(qs(text));
      // A disabled entry shows the start of its last line, so text that grows at the end stays in
      // view.
      if (en.disabled()) {
        QTextCursor c = e->textCursor();
        c.movePosition(QTextCursor::End);
        c.movePosition(QTextCursor::StartOfBlock);
        e->setTextCursor(c);
        e->ensureCursorVisible();
      }
    } else {
      auto* e = static_cast<QLineEdit*>(w);
      QString t = qs(text);
      e->setText(t);
      // lastIndexOf() gives -1 without a newline, so the cursor goes to 0; for "ab\ncd" it gives 2
      // and the cursor goes to 3.
      if (en.disabled()) e->setCursorPosition(int(t.lastIndexOf('\n') + 1));
    }
    w->update();
  });
}

void Entry::setOnChanged(std::function<void(const std::string&)> fn) {
  postAs<Entry>([fn = std::move(fn)](Entry& e) mutable { e.onChanged_ = std::move(fn); });
}

void Entry::setOnSubmitted(std::function<void(const std::string&)> fn) {
  postAs<Entry>([fn = std::move(fn)](Entry& e) mutable { e.onSubmitted_ = std::move(fn); });
}

// ---------------------------------------------------------------- Label

QWidget* Label::build() {
  auto* l = new QLabel(qs(text_));
  // Set explicitly because QLabel by default guesses the format and would render text that looks
  // like HTML.
  l->setTextFormat(Qt::PlainText);  // a script's text is shown as it is
  return l;
}

void Label::setText(std::string text) {
  postAs<Label>([text = std::move(text)](Label& l) { static_cast<QLabel*>(l.qwidget())->setText(qs(text)); });
}

// ---------------------------------------------------------------- Separator

QWidget* Separator::build() { return new SeparatorLine; }

// ---------------------------------------------------------------- Activity

QWidget* Activity::build() { return new Spinner; }

void Activity::start() {
  postAs<Activity>([](Activity& a) {
    // Tested inside the queued call, so repeated starts are judged in order; a second one would
    // otherwise restart the timer's current interval. started() changes when this runs, not when
    // start() returns.
    if (a.started()) return;
    a.started_.store(true, std::memory_order_relaxed);
    static_cast<Spinner*>(a.qwidget())->setTurning(true);
  });
}

void Activity::stop() {
  postAs<Activity>([](Activity& a) {
    // Stopping an indicator that is not turning does nothing, not even a repaint.
    if (!a.started()) return;
    a.started_.store(false, std::memory_order_relaxed);
    static_cast<Spinner*>(a.qwidget())->setTurning(false);
  });
}

}  // namespace wexel::lumo
