#include "wexelgui/qt/slider.h"

#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>

namespace wexel::lumo {

namespace {

// More whole steps than this, and the slider moves on the fine grid instead:
// a position per step would make the handle's moves invisible anyway.
constexpr double kMaxSteps = 1'000'000;
constexpr int kFinePositions = 10'000;

bool finiteSpan(double min, double max) {
  double span = max - min;
  return span > 0 && std::isfinite(span);
}

bool isStepped(double min, double max, double step) {
  return finiteSpan(min, max) && step > 0 && std::isfinite(step) && (max - min) / step <= kMaxSteps;
}

int lastPosition(double min, double max, double step) {
  if (!finiteSpan(min, max)) return 0;
  // A range that is not a whole number of steps stops at the last step
  // inside it.
  if (isStepped(min, max, step)) return int(std::floor((max - min) / step + 1e-9));
  return kFinePositions;
}

// A float from a script as a widget size in Qt's pixels.
int widgetSize(float x) {
  if (!(x > 0)) return 0;
  return int(std::min(x + 0.5f, float(QWIDGETSIZE_MAX)));
}

}  // namespace

Slider::Slider(double min, double max, double step)
    : min_(min),
      max_(max),
      step_(step),
      stepped_(isStepped(min, max, step)),
      positions_(lastPosition(min, max, step)) {}

int Slider::positionOf(double v) const noexcept {
  if (positions_ == 0 || std::isnan(v)) return 0;
  double t = stepped_ ? (v - min_) / step_ : (v - min_) / (max_ - min_) * positions_;
  return int(std::clamp(std::round(t), 0.0, double(positions_)));
}

double Slider::valueAt(int position) const noexcept {
  int p = std::clamp(position, 0, positions_);
  if (p == 0) return min_;
  if (stepped_) return std::min(min_ + p * step_, max_);
  return p == positions_ ? max_ : min_ + (max_ - min_) * p / positions_;
}

void Slider::setValue(double v) {
  postAs<Slider>([v](Slider& s) { s.value_.store(v, std::memory_order_relaxed); });
}

void Slider::showValue() {
  postAs<Slider>([](Slider& s) {
    auto* q = static_cast<QSlider*>(s.builtWidget());
    if (!q) return;  // it shows the value when it is made
    // The script's value is no move of the user's: no callback.
    QSignalBlocker quiet(q);
    q->setValue(s.positionOf(s.value()));
    q->update();
  });
}

void Slider::setOnChanged(ValueCallback fn) {
  postAs<Slider>([fn = std::move(fn)](Slider& s) mutable { s.onChanged_ = std::move(fn); });
}

void Slider::setOnChangeEnded(ValueCallback fn) {
  postAs<Slider>([fn = std::move(fn)](Slider& s) mutable { s.onEnded_ = std::move(fn); });
}

void Slider::resize(float width, float height) {
  post([w = widgetSize(width), h = widgetSize(height)](Widget& s) { s.qwidget()->resize(w, h); });
}

void Slider::moved(int position, bool dragging) {
  double v = valueAt(position);
  value_.store(v, std::memory_order_relaxed);
  if (onChanged_) onChanged_(v);
  if (!dragging && onEnded_) onEnded_(v);
}

QWidget* Slider::build() {
  auto* q = new QSlider(Qt::Horizontal);
  q->setRange(0, positions_);
  q->setSingleStep(1);
  q->setPageStep(std::max(1, positions_ / 10));
  q->setValue(positionOf(value()));
  // The record may go while its widget waits for deletion.
  std::weak_ptr<Widget> weak = weak_from_this();
  QObject::connect(q, &QSlider::valueChanged, q, [weak, q](int position) {
    if (std::shared_ptr<Widget> self = weak.lock()) static_cast<Slider&>(*self).moved(position, q->isSliderDown());
  });
  QObject::connect(q, &QSlider::sliderReleased, q, [weak] {
    if (std::shared_ptr<Widget> self = weak.lock()) {
      auto& s = static_cast<Slider&>(*self);
      if (s.onEnded_) s.onEnded_(s.value());
    }
  });
  return q;
}

}  // namespace wexel::lumo
