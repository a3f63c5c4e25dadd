/*
 * Turns an index into a fixed icon table into a QIcon that can always be drawn. A lookup first
 * prepares Qt's icon theme settings, then tries the row's theme names in order; a symbolic match
 * is wrapped in an engine that recolours it, a full-colour match is used as it is. When no name
 * matches, or the index is out of range, an engine draws a simple shape or a letter instead. Both
 * engines take their ink from the application palette while drawing, so no colour is stored in an
 * icon. The theme settings are global to the application and are changed only once, at the first
 * lookup with a valid index.
 */
#include "wexelgui/qt/theme_icons.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QtMath>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <iterator>

namespace wexel::lumo {

namespace {

// What we draw when no theme has an icon: a few shapes that say what the
// icon means, and for the rest the first letter of its name on a tile.
enum class Glyph {
  // The only glyph that uses the letter handed to GlyphEngine; the other shapes ignore it.
  Tile,
  Box,
  BoxChecked,
  BoxFill,
  BoxPartial,
  Radio,
  RadioChecked,
  RadioFill,
  Bars,
  DotsH,
  DotsV,
  TriangleDown,
  TriangleUp,
  ChevronLeft,
  ChevronRight,
  ArrowUp,
  ArrowDown,
  ArrowIn,
  ArrowOut,
  Eye,
  EyeOff,
  Squares,
  Lines,
  Corner,
  Grey,
  Wheel,
  Frame,
  Dash,
  Cross,
  Tick,
  Plus,
  Minus,
  Bang,
  Info,
  Ask,
  Warn,
  Replay,
};

// One icon. A row's place in the table is the index callers pass, so a row inserted or moved
// shifts the meaning of the indexes after it.
struct IconRow {
  // Returned by themeIconName; its first character is also the letter on a Tile, so it must be
  // Latin-1 and not empty.
  const char* name;
  // Names in the freedesktop icon naming, best first; each is also tried
  // as its symbolic variant.
  std::array<const char*, 2> themeNames;
  // Drawn only when none of the theme names is found, or when drawnIcon is called directly.
  Glyph glyph;
};

// In our constants' order.
constexpr IconRow kIcons[] = {
    {"Account", {"avatar-default", "system-users"}, Glyph::Tile},
    {"ArrowDropDown", {"pan-down", "go-down"}, Glyph::TriangleDown},
    {"ArrowDropUp", {"pan-up", "go-up"}, Glyph::TriangleUp},
    {"BrokenImage", {"image-missing"}, Glyph::Tile},
    {"Calendar", {"x-office-calendar"}, Glyph::Tile},
    {"Cancel", {"process-stop", "window-close"}, Glyph::Cross},
    {"CheckButton", {"checkbox"}, Glyph::Box},
    {"CheckButtonChecked", {"checkbox-checked"}, Glyph::BoxChecked},
    {"CheckButtonFill", {}, Glyph::BoxFill},
    {"CheckButtonPartial", {"partial", "checkbox-mixed"}, Glyph::BoxPartial},
    {"ColorAchromatic", {}, Glyph::Grey},
    {"ColorChromatic", {}, Glyph::Wheel},
    {"ColorPalette", {"preferences-color"}, Glyph::Wheel},
    {"Computer", {"computer"}, Glyph::Tile},
    {"Confirm", {"object-select", "emblem-default"}, Glyph::Tick},
    {"ContentAdd", {"list-add"}, Glyph::Plus},
    {"ContentClear", {"edit-clear"}, Glyph::Cross},
    {"ContentCopy", {"edit-copy"}, Glyph::Tile},
    {"ContentCut", {"edit-cut"}, Glyph::Tile},
    {"ContentPaste", {"edit-paste"}, Glyph::Tile},
    {"ContentRedo", {"edit-redo"}, Glyph::Replay},
    {"ContentRemove", {"list-remove"}, Glyph::Minus},
    {"ContentUndo", {"edit-undo"}, Glyph::Replay},
    {"Delete", {"edit-delete", "user-trash"}, Glyph::Cross},
    {"Desktop", {"user-desktop"}, Glyph::Tile},
    {"Document", {"x-office-document", "text-x-generic"}, Glyph::Tile},
    {"DocumentCreate", {"document-new"}, Glyph::Plus},
    {"DocumentPrint", {"document-print"}, Glyph::Tile},
    {"DocumentSave", {"document-save"}, Glyph::ArrowDown},
    {"Download", {"folder-download", "emblem-downloads"}, Glyph::ArrowDown},
    {"DragCornerIndicator", {"dragCornerIndicator"}, Glyph::Corner},
    {"Error", {"dialog-error"}, Glyph::Bang},
    {"File", {"application-x-generic", "text-x-generic"}, Glyph::Tile},
    {"FileApplication", {"application-x-executable"}, Glyph::Tile},
    {"FileAudio", {"audio-x-generic"}, Glyph::Tile},
    {"FileImage", {"image-x-generic"}, Glyph::Tile},
    {"FileText", {"text-x-generic"}, Glyph::Lines},
    {"FileVideo", {"video-x-generic"}, Glyph::Tile},
    {"Folder", {"folder"}, Glyph::Tile},
    {"FolderNew", {"folder-new"}, Glyph::Plus},
    {"FolderOpen", {"folder-open"}, Glyph::Tile},
    {"Grid", {"view-grid", "view-app-grid"}, Glyph::Squares},
    {"Help", {"help-browser", "help-contents"}, Glyph::Ask},
    {"History", {"document-open-recent"}, Glyph::Replay},
    {"Home", {"go-home", "user-home"}, Glyph::Tile},
    {"Info", {"dialog-information"}, Glyph::Info},
    {"List", {"view-list"}, Glyph::Lines},
    {"Login", {"system-log-in"}, Glyph::ArrowIn},
    {"Logout", {"system-log-out", "application-exit"}, Glyph::ArrowOut},
    {"MailAttachment", {"mail-attachment"}, Glyph::Tile},
    {"MailCompose", {"mail-message-new"}, Glyph::Tile},
    {"MailForward", {"mail-forward"}, Glyph::ChevronRight},
    {"MailReply", {"mail-reply-sender"}, Glyph::ChevronLeft},
    {"MailReplyAll", {"mail-reply-all"}, Glyph::ChevronLeft},
    {"MailSend", {"mail-send"}, Glyph::ArrowUp},
    {"MediaFastForward", {"media-seek-forward"}, Glyph::ChevronRight},
    {"MediaFastRewind", {"media-seek-backward"}, Glyph::ChevronLeft},
    {"MediaMusic", {"folder-music", "audio-x-generic"}, Glyph::Tile},
    {"MediaPause", {"media-playback-pause"}, Glyph::Bars},
    {"MediaPhoto", {"camera-photo", "image-x-generic"}, Glyph::Tile},
    {"MediaPlay", {"media-playback-start"}, Glyph::ChevronRight},
    {"MediaRecord", {"media-record"}, Glyph::RadioFill},
    {"MediaReplay", {"media-playlist-repeat"}, Glyph::Replay},
    {"MediaSkipNext", {"media-skip-forward"}, Glyph::ChevronRight},
    {"MediaSkipPrevious", {"media-skip-backward"}, Glyph::ChevronLeft},
    {"MediaStop", {"media-playback-stop"}, Glyph::BoxFill},
    {"MediaVideo", {"camera-video", "video-x-generic"}, Glyph::Tile},
    {"Menu", {"open-menu"}, Glyph::Bars},
    {"MenuExpand", {"pan-end", "go-next"}, Glyph::ChevronRight},
    {"MoreHorizontal", {"view-more-horizontal"}, Glyph::DotsH},
    {"MoreVertical", {"view-more"}, Glyph::DotsV},
    {"MoveDown", {"go-down"}, Glyph::ArrowDown},
    {"MoveUp", {"go-up"}, Glyph::ArrowUp},
    {"NavigateBack", {"go-previous"}, Glyph::ChevronLeft},
    {"NavigateNext", {"go-next"}, Glyph::ChevronRight},
    {"Question", {"dialog-question"}, Glyph::Ask},
    {"RadioButton", {"radio"}, Glyph::Radio},
    {"RadioButtonChecked", {"radio-checked"}, Glyph::RadioChecked},
    {"RadioButtonFill", {}, Glyph::RadioFill},
    {"Search", {"edit-find", "system-search"}, Glyph::Tile},
    {"SearchReplace", {"edit-find-replace"}, Glyph::Tile},
    {"Settings", {"preferences-system", "emblem-system"}, Glyph::Tile},
    {"Storage", {"drive-harddisk"}, Glyph::Tile},
    {"Upload", {"document-send", "send-to"}, Glyph::ArrowUp},
    {"ViewFullScreen", {"view-fullscreen"}, Glyph::Frame},
    {"ViewRefresh", {"view-refresh"}, Glyph::Replay},
    {"ViewRestore", {"view-restore"}, Glyph::Frame},
    {"ViewZoomFit", {"zoom-fit-best"}, Glyph::Frame},
    {"ViewZoomIn", {"zoom-in"}, Glyph::Plus},
    {"ViewZoomOut", {"zoom-out"}, Glyph::Minus},
    {"Visibility", {"view-reveal"}, Glyph::Eye},
    {"VisibilityOff", {"view-conceal"}, Glyph::EyeOff},
    {"VolumeDown", {"audio-volume-low"}, Glyph::Minus},
    {"VolumeMute", {"audio-volume-muted"}, Glyph::Cross},
    {"VolumeUp", {"audio-volume-high"}, Glyph::Plus},
    {"Warning", {"dialog-warning"}, Glyph::Warn},
    {"WindowClose", {"window-close"}, Glyph::Cross},
    {"WindowMaximize", {"window-maximize"}, Glyph::Frame},
    {"WindowMinimize", {"window-minimize"}, Glyph::Dash},
};

// ---------------------------------------------------------------- the themes

// Once, on the GUI thread: the freedesktop icon folders on Qt's search
// path, and Adwaita behind the current theme (or as the theme, where the
// platform names none, as Qt's offscreen and minimal platforms do).
void prepareThemes() {
  // A plain flag without a lock: this relies on the calls staying on one thread. It is set before
  // the work, so later changes to the environment or the theme name are not picked up here.
  static bool done = false;
  if (done) return;
  done = true;
  // Qt's own paths stay in front and new folders are appended, so what the platform set up is
  // searched first.
  QStringList paths = QIcon::themeSearchPaths();
  // Skips a folder that is already listed or does not exist, so lookups do not search the same
  // place twice or probe missing folders.
  auto add = [&](const QString& dir) {
    if (!dir.isEmpty() && !paths.contains(dir) && QDir(dir).exists()) paths << dir;
  };
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // A variable that is set but empty counts as unset, as the XDG base directory rules ask. HOME
  // matters only then, and with neither one no per-user folder is added.
  if (dataHome && *dataHome) {
    add(QString::fromLocal8Bit(dataHome) + "/icons");
  } else if (home) {
    add(QString::fromLocal8Bit(home) + "/.local/share/icons");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  QString dirs = dataDirs && *dataDirs ? QString::fromLocal8Bit(dataDirs) : "/usr/local/share:/usr/share";
  // The list is split at colons and empty parts are dropped. The default gives
  // /usr/local/share/icons and then /usr/share/icons, each added only if it exists.
  for (const QString& d : dirs.split(':', Qt::SkipEmptyParts)) add(d + "/icons");
  QIcon::setThemeSearchPaths(paths);
  // A theme that the platform names is kept, with Adwaita only filling its gaps. A fallback other
  // than hicolor is left alone too, since something chose it on purpose or by platform default.
  if (QIcon::themeName().isEmpty()) {
    QIcon::setThemeName("Adwaita");
  } else if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == "hicolor") {
    QIcon::setFallbackThemeName("Adwaita");  // Adwaita inherits hicolor
  }
}

// The ink of a one-colour icon in `mode`: the palette's text colour.
QColor inkFor(QIcon::Mode mode) {
  // Read afresh at each call, so an icon drawn after a palette change gets the new colours without
  // being made again.
  const QPalette pal = QApplication::palette();
  if (mode == QIcon::Selected) return pal.color(QPalette::HighlightedText);
  // Normal and Active modes share the active group's text colour; only Disabled takes the dimmed
  // group.
  return pal.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::WindowText);
}

// A symbolic (one-colour) theme icon drawn in the palette's text colour, as
// GTK draws them: Adwaita's are black, which a dark palette would hide.
class TintedEngine final : public QIconEngine {
 public:
  // Keeps a copy of the icon, which is cheap because QIcon shares its data. The base should be a
  // one-colour icon: tinting flattens all its colours into one and keeps only the shape.
  explicit TintedEngine(QIcon base) : base_(std::move(base)) {}
  QIconEngine* clone() const override { return new TintedEngine(base_); }
  QString key() const override { return "lumo.tinted"; }
  QString iconName() override { return base_.name(); }
  bool isNull() override { return base_.isNull(); }
  // The mode is ignored here and in actualSize because the base is always drawn in Normal mode;
  // the sizes reported must match the pixmaps that are really fetched.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State state) override {
    return base_.availableSizes(QIcon::Normal, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State state) override {
    return base_.actualSize(size, QIcon::Normal, state);
  }
  // Goes through scaledPixmap at scale 1, so tinting lives in one place for both requests.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    // The size arrives in device pixels, while this QIcon::pixmap overload wants logical ones plus
    // the ratio. For 48 pixels at scale 2 it asks for 24 at ratio 2. Normal is requested whatever
    // the mode, so that the style's own disabled or selected effect is not mixed with the tint.
    QPixmap pm = base_.pixmap(size / scale, scale, QIcon::Normal, state);
    // A painter cannot be opened on a null pixmap, so an empty result goes back untouched.
    if (pm.isNull()) return pm;
    QPainter p(&pm);
    // SourceIn replaces the colour but keeps the pixmap's alpha: transparent pixels stay
    // transparent and soft edges stay soft. With the default mode the fill would give a solid
    // rectangle.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rectangle is in device pixels while the painter may work in logical ones, so at a ratio
    // above 1 it reaches past the edge and is clipped; it still covers the whole pixmap.
    p.fillRect(QRect(QPoint(0, 0), pm.size()), inkFor(mode));
    return pm;
  }
  void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // Multiplies up to device pixels, which scaledPixmap divides down again, so the icon is sharp
    // on a high-density screen. Drawing into rect then stretches a pixmap that came back in
    // another size.
    qreal scale = p->device() ? p->device()->devicePixelRatio() : 1.0;
    p->drawPixmap(rect, scaledPixmap(rect.size() * scale, mode, state, scale));
  }

 private:
  const QIcon base_;
};

// The first of `name`'s variants that the themes have. Symbolic ones come
// first: they are what a button shows in today's themes (Adwaita ships them
// as "*.symbolic.png"); a full-colour icon serves where a theme has no
// symbolic one.
QIcon fromThemes(const char* name) {
  // For "go-down" the order is "go-down-symbolic", "go-down-symbolic.symbolic", then "go-down".
  // The first two are tinted; the last keeps its own colours. A null icon tells the caller to try
  // its next name.
  QString n = QString::fromLatin1(name);
  for (const QString& v : {n + "-symbolic", n + "-symbolic.symbolic"})
    if (QIcon::hasThemeIcon(v)) return QIcon(new TintedEngine(QIcon::fromTheme(v)));
  if (QIcon::hasThemeIcon(n)) return QIcon::fromTheme(n);
  return QIcon();
}

// ---------------------------------------------------------------- drawing

class GlyphEngine final : public QIconEngine {
 public:
  // Holds just the shape and the letter; size, mode and palette are taken when it paints, so one
  // engine serves them all.
  GlyphEngine(Glyph g, QChar letter) : glyph_(g), letter_(letter) {}
  QIconEngine* clone() const override { return new GlyphEngine(glyph_, letter_); }
  QString key() const override { return "lumo.glyph"; }

  void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QColor ink = inkFor(mode);
    // The painter belongs to the caller, and draw changes its pen, brush, font and transform;
    // restore below puts them all back.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Draw in a 24-unit square centred in rect.
    const qreal side = qMin(rect.width(), rect.height());
    // In a 32 by 20 rect at the origin, side is 20, so the drawing moves 6 to the right and is
    // scaled by 20/24. The pen's width of 2 units scales along with it, to about 1.7 pixels.
    p->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
    p->scale(side / 24.0, side / 24.0);
    QPen pen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    draw(*p, ink);
    p->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    // A new QPixmap has undefined contents, so it must be cleared before the glyph is painted over
    // it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }

 private:
  // Expects the 24-unit coordinates, the ink pen and the empty brush that paint sets up. The
  // switch has no default: a glyph added without a case draws nothing.
  void draw(QPainter& p, const QColor& ink) const {
    // Switches to solid shapes for the rest of this drawing. Outlines and text need the pen it
    // removes, so they have to come before it.
    auto fill = [&] {
      p.setBrush(ink);
      p.setPen(Qt::NoPen);
    };
    // Needs at least one point, since the first is read unchecked. An open path must be drawn with
    // no brush, because Qt fills a path as if it were closed.
    auto poly = [&](std::initializer_list<QPointF> pts, bool closed) {
      QPainterPath path;
      auto it = pts.begin();
      path.moveTo(*it);
      for (++it; it != pts.end(); ++it) path.lineTo(*it);
      if (closed) path.closeSubpath();
      p.drawPath(path);
    };
    auto text = [&](const QString& s, qreal size) {
      QFont f = QApplication::font();
      // Pixel size here means units of the 24-unit square, so the letter grows with the icon
      // whatever the application font's own size is.
      f.setPixelSize(int(size));
      f.setBold(true);
      p.setFont(f);
      p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, s);
    };
    switch (glyph_) {
      case Glyph::Tile:
        p.drawRoundedRect(QRectF(3, 3, 18, 18), 4, 4);
        text(QString(letter_), 12);
        break;
      case Glyph::Box: p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2); break;
      case Glyph::BoxChecked:
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        poly({{8, 12}, {11, 15}, {16, 9}}, false);
        break;
      case Glyph::BoxFill:
        fill();
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        break;
      case Glyph::BoxPartial:
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
        break;
      case Glyph::Radio: p.drawEllipse(QPointF(12, 12), 8, 8); break;
      case Glyph::RadioChecked:
        p.drawEllipse(QPointF(12, 12), 8, 8);
        // The ring is already drawn with the pen; from here only the inner dot is filled.
        fill();
        p.drawEllipse(QPointF(12, 12), 4, 4);
        break;
      case Glyph::RadioFill:
        fill();
        p.drawEllipse(QPointF(12, 12), 8, 8);
        break;
      case Glyph::Bars:
        for (qreal y : {6.0, 12.0, 18.0}) p.drawLine(QPointF(5, y), QPointF(19, y));
        break;
      case Glyph::DotsH:
        fill();
        for (qreal x : {6.0, 12.0, 18.0}) p.drawEllipse(QPointF(x, 12), 2, 2);
        break;
      case Glyph::DotsV:
        fill();
        for (qreal y : {6.0, 12.0, 18.0}) p.drawEllipse(QPointF(12, y), 2, 2);
        break;
      case Glyph::TriangleDown:
        fill();
        poly({{6, 9}, {18, 9}, {12, 16}}, true);
        break;
      case Glyph::TriangleUp:
        fill();
        poly({{6, 15}, {18, 15}, {12, 8}}, true);
        break;
      case Glyph::ChevronLeft: poly({{15, 5}, {8, 12}, {15, 19}}, false); break;
      case Glyph::ChevronRight: poly({{9, 5}, {16, 12}, {9, 19}}, false); break;
      case Glyph::ArrowUp:
        p.drawLine(QPointF(12, 19), QPointF(12, 5));
        poly({{6, 11}, {12, 5}, {18, 11}}, false);
        break;
      case Glyph::ArrowDown:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        poly({{6, 13}, {12, 19}, {18, 13}}, false);
        break;
      case Glyph::ArrowIn:
        poly({{13, 4}, {20, 4}, {20, 20}, {13, 20}}, false);
        p.drawLine(QPointF(3, 12), QPointF(14, 12));
        poly({{10, 8}, {14, 12}, {10, 16}}, false);
        break;
      case Glyph::ArrowOut:
        poly({{11, 4}, {4, 4}, {4, 20}, {11, 20}}, false);
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        poly({{16, 8}, {20, 12}, {16, 16}}, false);
        break;
      case Glyph::Eye:
      case Glyph::EyeOff: {
        QPainterPath eye;
        eye.moveTo(3, 12);
        // The curve reaches only halfway to its control point: from y 12 towards 3 it peaks at
        // 7.5, and the lower lid mirrors it at 16.5. The pupil, from 9 to 15, fits between them.
        eye.quadTo(12, 3, 21, 12);
        eye.quadTo(12, 21, 3, 12);
        p.drawPath(eye);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (glyph_ == Glyph::EyeOff) p.drawLine(QPointF(4, 20), QPointF(20, 4));
        break;
      }
      case Glyph::Squares:
        for (qreal x : {5.0, 13.0})
          for (qreal y : {5.0, 13.0}) p.drawRect(QRectF(x, y, 6, 6));
        break;
      case Glyph::Lines:
        for (qreal y : {6.0, 12.0, 18.0}) {
          p.drawLine(QPointF(9, y), QPointF(19, y));
          // A point drawn with the round 2-unit pen shows as a small dot, the bullet of the line.
          p.drawPoint(QPointF(5, y));
        }
        break;
      case Glyph::Corner:
        // Three parallel diagonals into the bottom right corner: the shortest runs from (14, 20)
        // to (20, 14), the longest from (4, 20) to (20, 4).
        for (qreal d : {6.0, 11.0, 16.0}) p.drawLine(QPointF(20 - d, 20), QPointF(20, 20 - d));
        break;
      case Glyph::Grey: {
        QLinearGradient g(4, 4, 20, 20);
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, Qt::black);
        // Only the brush changes, so the disc keeps an ink outline that shows its white side on a
        // light background and its black side on a dark one.
        p.setBrush(g);
        p.drawEllipse(QPointF(12, 12), 8, 8);
        break;
      }
      case Glyph::Wheel: {
        // Without the pen no lines show between the slices. The hues are fixed, so this glyph
        // looks the same in every mode, disabled included.
        p.setPen(Qt::NoPen);
        const QColor hues[] = {Qt::red, Qt::yellow, Qt::green, Qt::cyan, Qt::blue, Qt::magenta};
        for (int i = 0; i < 6; i++) {
          p.setBrush(hues[i]);
          // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock. Slice
          // 2 starts at 120 degrees and spans 60; the six together close the circle.
          p.drawPie(QRectF(4, 4, 16, 16), i * 60 * 16, 60 * 16);
        }
        break;
      }
      case Glyph::Frame:
        p.drawRect(QRectF(5, 5, 14, 14));
        p.drawLine(QPointF(5, 8), QPointF(19, 8));
        break;
      // Low in the square, at y 18, which tells it apart from Minus in the middle.
      case Glyph::Dash: p.drawLine(QPointF(6, 18), QPointF(18, 18)); break;
      case Glyph::Cross:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
      case Glyph::Tick: poly({{5, 12}, {10, 17}, {19, 7}}, false); break;
      case Glyph::Plus:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
      case Glyph::Minus: p.drawLine(QPointF(5, 12), QPointF(19, 12)); break;
      case Glyph::Bang:
      case Glyph::Info:
      case Glyph::Ask:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        text(glyph_ == Glyph::Bang ? "!" : glyph_ == Glyph::Info ? "i" : "?", 13);
        break;
      case Glyph::Warn:
        poly({{12, 3}, {22, 20}, {2, 20}}, true);
        text("!", 11);
        break;
      case Glyph::Replay:
        // Starts at the top, (12, 5), and runs three quarters round counterclockwise to three
        // o'clock. The arrowhead drawn next sits at the top end and points right, into the open
        // quarter.
        p.drawArc(QRectF(5, 5, 14, 14), 90 * 16, 270 * 16);
        poly({{12, 2}, {15, 5}, {12, 8}}, false);
        break;
    }
  }

  const Glyph glyph_;
  const QChar letter_;
};

}  // namespace

// One more than the last index that has a row; looping below it visits the whole table.
size_t themeIconCount() noexcept { return std::size(kIcons); }

// The result is a string literal, so the caller neither frees nor copies it, and it is never null.
const char* themeIconName(size_t i) noexcept { return i < std::size(kIcons) ? kIcons[i].name : ""; }

// Skips the themes entirely, so the result does not depend on what is installed. An index past the
// table gives a question mark on a tile; index 0, "Account", gives an A on one.
QIcon drawnIcon(size_t i) {
  if (i >= std::size(kIcons)) return QIcon(new GlyphEngine(Glyph::Tile, '?'));
  return QIcon(new GlyphEngine(kIcons[i].glyph, QChar::fromLatin1(kIcons[i].name[0])));
}

// Call it on the GUI thread, since it may change Qt's global theme settings. The result is never a
// null icon.
QIcon themeIcon(size_t i) {
  // Has to come before the table is read. A negative number converted to size_t becomes huge and
  // ends here too.
  if (i >= std::size(kIcons)) return drawnIcon(i);
  prepareThemes();
  // All variants of the first name are tried before the second name, so a full-colour
  // "avatar-default" wins over a symbolic "system-users". Rows with fewer than two names hold null
  // pointers in the free places, which are skipped.
  for (const char* name : kIcons[i].themeNames)
    if (name)
      if (QIcon icon = fromThemes(name); !icon.isNull()) return icon;
  return drawnIcon(i);
}

}  // namespace wexel::lumo
