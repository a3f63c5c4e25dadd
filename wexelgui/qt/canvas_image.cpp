#include "wexelgui/qt/canvas_image.h"

#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wexelgui/qt/key_names.h"
#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

namespace {

constexpr Qt::CursorShape kCursors[kCursorShapes] = {
    Qt::ArrowCursor,   Qt::IBeamCursor,     Qt::CrossCursor,     Qt::PointingHandCursor, Qt::SizeHorCursor,
    Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor, Qt::BlankCursor,
};

PointerEvent pointerOf(const QSinglePointEvent& e) {
  PointerEvent p;
  p.absX = float(e.scenePosition().x());
  p.absY = float(e.scenePosition().y());
  p.x = float(e.position().x());
  p.y = float(e.position().y());
  p.button = mouseButtonOf(int(e.button()));
  p.modifier = modifierBitsOf(uint32_t(e.modifiers()));
  return p;
}

// The Qt widget. Everything here is GUI-thread state except `shared_`.
class CanvasView final : public QWidget {
 public:
  explicit CanvasView(std::shared_ptr<CanvasImage::Shared> shared) : shared_(std::move(shared)) {
    // Moves are reported without a button held, too.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

  // Shows the frame handed in last, if any, and the cursor chosen last.
  void takePending() {
    bool took = false;
    QSize before = frameSize();
    {
      std::lock_guard lk(shared_->mu);
      if (shared_->pending) {
        image_ = QImage();  // points into the buffer about to be given back
        std::swap(front_, *shared_->pending);
        CanvasImage::Frame old = std::move(*shared_->pending);
        shared_->pending.reset();
        if (old.bytes.capacity() > shared_->spare.bytes.capacity()) shared_->spare = std::move(old);
        took = true;
      }
    }
    applyCursor();
    if (!took) return;
    // Painting reads the frame's bytes in place (a picture too wide for a
    // QImage shows nothing).
    const int64_t w = front_.width, h = front_.height;
    if (w > 0 && h > 0 && w <= INT_MAX / 4 && h <= INT_MAX && front_.bytes.size() / 4 / size_t(w) >= size_t(h))
      image_ = QImage(front_.bytes.data(), int(front_.width), int(front_.height), qsizetype(front_.width * 4),
                      front_.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // An opaque frame covers the whole widget: nothing under it is painted.
    setAttribute(Qt::WA_OpaquePaintEvent, !image_.isNull() && front_.opaque);
    if (frameSize() != before) updateGeometry();
    update();
  }

  // The canvas asks for at least its picture's size, one unit a pixel, but
  // no more than the screens hold (a larger picture is shrunk to fit);
  // read at every layout, so a picture that changes size moves it.
  QSize minimumSizeHint() const override { return frameSize().boundedTo(screensRoom()); }
  QSize sizeHint() const override { return minimumSizeHint(); }

  CanvasImage::PointerFn onDown, onUp, onIn, onMoved;
  CanvasImage::LeaveFn onOut;
  CanvasImage::WheelFn onScrolled;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!image_.isNull()) {
      QPainter p(this);
      // Stretched over the whole widget, each pixel a hard-edged block.
      p.setRenderHint(QPainter::SmoothPixmapTransform, false);
      p.drawImage(rect(), image_);
    }
    shared_->painted.fetch_add(1, std::memory_order_release);
  }

  void mousePressEvent(QMouseEvent* e) override { deliver(onDown, *e); }
  void mouseReleaseEvent(QMouseEvent* e) override { deliver(onUp, *e); }
  void mouseMoveEvent(QMouseEvent* e) override { deliver(onMoved, *e); }
  void enterEvent(QEnterEvent* e) override { deliver(onIn, *e); }
  void leaveEvent(QEvent* e) override {
    if (onOut) {
      onOut();
      e->accept();
    }
  }
  void wheelEvent(QWheelEvent* e) override {
    if (!onScrolled) {
      e->ignore();
      return;
    }
    WheelEvent w;
    w.absX = float(e->scenePosition().x());
    w.absY = float(e->scenePosition().y());
    w.x = float(e->position().x());
    w.y = float(e->position().y());
    // Touchpads report the distance itself; wheels report notches of 120.
    if (!e->pixelDelta().isNull()) {
      w.dx = float(e->pixelDelta().x());
      w.dy = float(e->pixelDelta().y());
    } else {
      w.dx = float(e->angleDelta().x()) * kWheelNotchDistance / 120;
      w.dy = float(e->angleDelta().y()) * kWheelNotchDistance / 120;
    }
    onScrolled(w);
    e->accept();
  }

 private:
  static void deliver(const CanvasImage::PointerFn& fn, QSinglePointEvent& e) {
    if (!fn) {
      e.ignore();
      return;
    }
    fn(pointerOf(e));
    e.accept();
  }

  QSize frameSize() const {
    auto clamp = [](int64_t n) { return int(std::clamp<int64_t>(n, 0, QWIDGETSIZE_MAX)); };
    return QSize(clamp(front_.width), clamp(front_.height));
  }

  void applyCursor() {
    int c = shared_->cursor.load(std::memory_order_relaxed);
    if (c == cursorShown_) return;
    cursorShown_ = c;
    if (c == 0) {
      unsetCursor();
    } else {
      setCursor(kCursors[c]);
    }
  }

  const std::shared_ptr<CanvasImage::Shared> shared_;
  CanvasImage::Frame front_;
  QImage image_;  // over front_.bytes
  int cursorShown_ = 0;
};

CanvasView* viewOf(CanvasImage& c) { return static_cast<CanvasView*>(c.qwidget()); }

// A row of premultiplied RGBA bytes in Qt's premultiplied ARGB32 (a native
// 0xAARRGGBB word a pixel); clears `opaque` at a pixel that is not. On a
// little-endian machine that swaps the first and third byte of each pixel:
// four pixels at a time where SSE2 is there (the scalar loop takes several
// times as long for a frame).
void toQtOrder(const uint8_t* in, uint8_t* out, int64_t width, bool& opaque) noexcept {
  int64_t x = 0;
  uint32_t alphas = 0xff;
#if defined(__SSE2__)
  if constexpr (std::endian::native == std::endian::little) {
    const __m128i ag = _mm_set1_epi32(int(0xff00ff00u)), low = _mm_set1_epi32(0xff);
    __m128i all = _mm_set1_epi32(-1);
    for (; x + 4 <= width; x += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
      all = _mm_and_si128(all, v);
      __m128i rb = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_and_si128(v, ag), rb));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    alphas = (lanes[0] & lanes[1] & lanes[2] & lanes[3]) >> 24;
  }
#endif
  for (; x < width; ++x) {
    const uint8_t* p = in + 4 * x;
    uint32_t argb = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    std::memcpy(out + 4 * x, &argb, 4);
    alphas &= p[3];
  }
  if (alphas != 0xff) opaque = false;
}

}  // namespace

CanvasImage::CanvasImage() : shared_(std::make_shared<Shared>()) {}

QWidget* CanvasImage::build() {
  auto* v = new CanvasView(shared_);
  v->takePending();
  return v;
}

void CanvasImage::showPixels(int64_t width, int64_t height, const RowReader& readRow) {
  Frame f;
  {
    std::lock_guard lk(shared_->mu);
    f = std::move(shared_->spare);
    shared_->spare = Frame{};
  }
  f.width = std::max<int64_t>(0, width);
  f.height = std::max<int64_t>(0, height);
  f.opaque = true;
  f.bytes.resize(size_t(f.width * f.height * 4));
  // A row at a time through a small buffer that stays in the cache: the
  // picture is read and the frame written once each.
  thread_local std::vector<uint8_t> row;
  row.resize(size_t(f.width * 4));
  for (int64_t y = 0; y < f.height; ++y) {
    readRow(y, row.data());
    toQtOrder(row.data(), f.bytes.data() + size_t(y * f.width * 4), f.width, f.opaque);
  }

  bool queued;
  {
    std::lock_guard lk(shared_->mu);
    queued = shared_->pending.has_value();
    if (queued) {
      // The GUI thread has not taken the last one: it never will now.
      Frame& old = *shared_->pending;
      if (old.bytes.capacity() > shared_->spare.bytes.capacity()) shared_->spare = std::move(old);
    }
    shared_->pending = std::move(f);
  }
  if (!queued) postAs<CanvasImage>([](CanvasImage& c) { viewOf(c)->takePending(); });
}

bool CanvasImage::setCursorShape(int64_t shape) noexcept {
  if (uint64_t(shape) >= uint64_t(kCursorShapes)) return false;
  return shared_->cursor.exchange(int(shape), std::memory_order_relaxed) != int(shape);
}

void CanvasImage::setOnMouseDownUp(PointerFn down, PointerFn up) {
  postAs<CanvasImage>([down = std::move(down), up = std::move(up)](CanvasImage& c) mutable {
    CanvasView* v = viewOf(c);
    v->onDown = std::move(down);
    v->onUp = std::move(up);
  });
}

void CanvasImage::setOnMouseInMovedOut(PointerFn in, PointerFn moved, LeaveFn out) {
  postAs<CanvasImage>(
      [in = std::move(in), moved = std::move(moved), out = std::move(out)](CanvasImage& c) mutable {
        CanvasView* v = viewOf(c);
        v->onIn = std::move(in);
        v->onMoved = std::move(moved);
        v->onOut = std::move(out);
      });
}

void CanvasImage::setOnMouseScrolled(WheelFn fn) {
  postAs<CanvasImage>([fn = std::move(fn)](CanvasImage& c) mutable { viewOf(c)->onScrolled = std::move(fn); });
}

}  // namespace wexel::lumo
