/*
 * Keeps the text settings of a canvas, lays out and draws lines of text, and registers the Font
 * and TextAlign script types. Changing the family or size builds a new face and installs it, with
 * its line height, in the canvas's graphics context. Drawing splits or wraps the text, computes
 * one baseline origin per line and draws each line there. It measures with the context's current
 * face but takes alignment, ascent and descent from the Font, and does not install the font
 * itself, so the two must already agree.
 */
#include "internal/core/draw/font.h"

#include <cmath>
#include <utility>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/draw/font_face.h"
#include "internal/core/draw/gfx_context.h"
#include "internal/core/lib/text/string_words.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/utf8.h"

namespace wexel {

// ---------------------------------------------------------------- Font

Font::Font(std::shared_ptr<PainterCanvas> canvas)
    : Object(classIdOf<Font>(), kCapTyped),
      canvas_(std::move(canvas)),
      family_(kFontFamilies[0]),
      size_(12.0),
      color_(webColors[0].color),
      align_(kAlignCenterMiddle) {
  // Goes through the same path as later changes, so making a Font also replaces the current face
  // of its canvas's context.
  rebuildFace(family_, size_);
}

// Shares the canvas and the face, which is const, instead of building a new one. Nothing is
// installed, so copying leaves the context as it was.
Font::Font(CopyKey, const Font& from)
    : Object(classIdOf<Font>(), kCapTyped),
      canvas_(from.canvas_),
      family_(from.family_),
      size_(from.size_),
      face_(from.face_),
      color_(from.color_),
      align_(from.align_) {}

Ref<Font> Font::copy() const { return makeRef<Font>(CopyKey{}, *this); }

// Does nothing until canvas, context and face all exist. A font set up before its canvas has a
// context therefore needs another call once there is one.
void Font::install() const {
  if (!canvas_ || !canvas_->gfx || !face_) return;
  canvas_->gfx->setFace(face_);
  // Each install resets the context's line height to that of the face, replacing a value set there
  // earlier.
  canvas_->gfx->setLineHeight(face_->Height());
}

const std::string& Font::Family() const noexcept { return family_; }
double Font::Size() const noexcept { return size_; }
const Color& Font::GetColor() const noexcept { return color_; }
int64_t Font::Align() const noexcept { return align_; }
const std::shared_ptr<const FontFace>& Font::Face() const noexcept { return face_; }

// Builds the face before anything changes, so a failure leaves the font
// with its previous family, size and face.
void Font::rebuildFace(std::string_view key, double size) {
  std::shared_ptr<const FontFace> face = makeFontFace(key, size);
  // SetSize passes family_ itself as key. The comparison skips the assignment then, so the string
  // is not rebuilt from a view of its own characters.
  if (family_ != key) family_ = std::string(key);
  if (size_ != size) size_ = size;
  face_ = std::move(face);
  install();
}

namespace {

void requireFontSize(double size) {
  // The negated test refuses NaN as well as zero and negative sizes.
  if (!(size > 0)) raisef("Font.size: must be positive, got %v", size);
}

}  // namespace

void Font::SetFamily(std::string_view key) { rebuildFace(key, size_); }

void Font::SetSize(double size) {
  requireFontSize(size);
  rebuildFace(family_, size);
}

void Font::SetFamilyAndSize(std::string_view key, double size) {
  // Both arguments are checked before the single rebuild, so a bad size cannot leave the new
  // family half applied, and no face is built for the new family at the old size.
  if (!isFontFamily(key)) raisef("Font.family: unknown %q", key);
  requireFontSize(size);
  rebuildFace(key, size);
}

// The low three bits hold the horizontal flag and bits 4 to 7 the vertical one. Each part must
// equal one named constant, so two flags joined within a part do not pass by their bits alone, and
// bit 3 or anything above 0xFF is refused.
bool validTextAlign(int64_t align) noexcept {
  const int64_t h = align & 0x7, v = align & 0xF0;
  return (align & ~int64_t(0xF7)) == 0 && (h == kAlignLeft || h == kAlignCenter || h == kAlignRight) &&
         (v == kAlignTop || v == kAlignMiddle || v == kAlignBaseline || v == kAlignBottom);
}

void Font::SetAlign(int64_t align) {
  if (!validTextAlign(align)) raisef("Font.align: need one horizontal and one vertical flag, got %#x", align);
  align_ = align;
}

// ---------------------------------------------------------------- layout

std::vector<std::string> splitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
    lines.emplace_back(text.substr(start, nl - start));
  // The rest after the last newline is added even when empty, so there is at least one line: ""
  // gives one empty line and "a\n" gives "a" and "".
  lines.emplace_back(text.substr(start));
  return lines;
}

namespace {

// The maximal runs of white space and of other characters, in order.
std::vector<std::string_view> spaceRuns(std::string_view s) {
  // The runs are views into s, which must outlive them. Joined together they give s back: "ab  c"
  // becomes "ab", two spaces, "c".
  std::vector<std::string_view> runs;
  size_t start = 0;
  bool inSpace = false;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = decodeRune(s, i);
    // An undecodable byte counts as part of a word, so broken text is kept and never becomes a
    // break point.
    const bool space = d.valid && isWhiteSpaceRune(d.rune);
    // i > start holds back the cut at the first character, where inSpace has only its starting
    // value; otherwise leading white space would produce an empty run.
    if (i > start && space != inSpace) {
      runs.push_back(s.substr(start, i - start));
      start = i;
    }
    inSpace = space;
    i += size_t(d.width);
  }
  if (start < s.size()) runs.push_back(s.substr(start));
  return runs;
}

// Wrapping and alignment both use this floored width, so a line measuring 100.9 still fits a width
// of 100.
double wholePixels(const TextMeasure& measure, std::string_view s) { return std::floor(measure(s)); }

}  // namespace

// Fills lines greedily. At 10 pixels a character and width 50, "ab cde f" starts with "ab ";
// adding "cde" would make 60, so "ab" goes out, and "cde f" at exactly 50 still fits.
std::vector<std::string> wrapTextLines(std::string_view text, double width, const TextMeasure& measure) {
  std::vector<std::string> out;
  auto emit = [&out](std::string_view line) { out.emplace_back(stringTrim(line)); };
  for (const std::string& paragraph : splitTextLines(text)) {
    std::vector<std::string_view> runs = spaceRuns(paragraph);
    // Runs pair as (word, space after it). A paragraph that starts with
    // white space gives that run a pair of its own, so no word is ever taken
    // for the space that an over-wide word drops, nor missed by the measure.
    if (!runs.empty() && stringTrim(runs[0]).empty()) runs.insert(runs.begin() + 1, std::string_view());
    std::string line;
    for (size_t i = 0; i < runs.size(); i += 2) {
      const std::string_view a = runs[i];
      const std::string_view b = i + 1 < runs.size() ? runs[i + 1] : std::string_view();
      // Measures the spaces already in the line but not those after the new word, so trailing
      // space never causes a break.
      if (wholePixels(measure, line + std::string(a)) > width) {
        // A word too wide for an empty line becomes a line of its own, unbroken, and the space
        // after it is dropped.
        if (line.empty()) {
          emit(a);
          continue;
        }
        emit(line);
        // The word that did not fit now starts the next line without being measured again. If it
        // is too wide by itself it still goes in whole, and the following word then breaks the
        // line.
        line.clear();
      }
      line.append(a).append(b);
    }
    // An empty paragraph has no runs and so yields no line: "a\n\nb" wraps to two lines, whereas
    // splitTextLines gives three. A paragraph of spaces alone does yield one empty line, trimmed
    // by emit.
    if (!line.empty()) emit(line);
  }
  return out;
}

// Gives each line's left end on its baseline. The lines share one vertical start and step by
// lineHeight, while each is shifted sideways by its own width.
std::vector<Point> alignedLineOrigins(const std::vector<std::string>& lines, int64_t align, double x, double y,
                                      const TextBlockMetrics& m, const TextMeasure& measure) {
  std::vector<Point> origins;
  // Needed before lines.size() - 1 below, which would wrap round for an empty list.
  if (lines.empty()) return origins;
  // From the first baseline down to the last line's descent line.
  const double h = double(lines.size() - 1) * m.lineHeight + m.descent;
  double y0 = 0;
  switch (const int64_t v = align & 0xF0) {
    case kAlignTop: y0 = y + m.ascent; break;
    // Centres the span from the top of the first line to the bottom of the last on y. Three lines
    // with line height 20, ascent 12 and descent 4 have h = 44, so the first baseline is y - 16
    // and the block runs from y - 28 to y + 28.
    case kAlignMiddle: y0 = y - (h - m.ascent) / 2; break;
    case kAlignBaseline: y0 = y; break;
    case kAlignBottom: y0 = y - h; break;
    default: raisef("TextAlign: invalid vertical %#x", v);
  }
  double f = 0;
  switch (const int64_t hz = align & 0x7) {
    case kAlignLeft: f = 0; break;
    case kAlignCenter: f = 0.5; break;
    case kAlignRight: f = 1; break;
    default: raisef("TextAlign: invalid horizontal %#x", hz);
  }
  origins.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    origins.push_back(Point{x - f * wholePixels(measure, lines[i]), y0 + double(i) * m.lineHeight});
  return origins;
}

namespace {

// Draws the lines with the context's face and line height and the font's
// own ascent and descent.
void drawAlignedLines(GfxContext& g, const Font& f, const std::vector<std::string>& lines, double x, double y) {
  if (lines.empty()) return;
  TextBlockMetrics m;
  m.lineHeight = g.lineHeight();
  // Without a face, ascent and descent keep the defaults of TextBlockMetrics.
  if (const std::shared_ptr<const FontFace>& face = f.Face()) {
    m.ascent = face->Ascent();
    m.descent = face->Descent();
  }
  const TextMeasure measure = [&g](std::string_view s) { return g.measureString(s); };
  const std::vector<Point> origins = alignedLineOrigins(lines, f.Align(), x, y, m, measure);
  for (size_t i = 0; i < lines.size(); ++i) g.drawString(lines[i], origins[i].X, origins[i].Y);
}

}  // namespace

void drawAlignedText(GfxContext& g, const Font& f, std::string_view text, double x, double y) {
  drawAlignedLines(g, f, splitTextLines(text), x, y);
}

void drawWrappedText(GfxContext& g, const Font& f, std::string_view text, double x, double y, double width) {
  // Refuses NaN too, which would otherwise make every width comparison in wrapTextLines false and
  // so never wrap.
  if (!(width > 0)) raisef("Painter.textWrap: width must be positive, got %v", width);
  const TextMeasure measure = [&g](std::string_view s) { return g.measureString(s); };
  drawAlignedLines(g, f, wrapTextLines(text, width, measure), x, y);
}

// ---------------------------------------------------------------- TextAlign

// A TextAlign value is an Int in a box of its own type. The named values are
// plain Ints; the type exists for its check-coerce, which turns an Int
// stored into a font's align into a TextAlign.
class TextAlignValue final : public Object {
 public:
  static constexpr const char* kHostName = "TextAlign";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;
  explicit TextAlignValue(int64_t v = 0) noexcept : Object(classIdOf<TextAlignValue>(), kCapTyped | kCapValueBox), V(v) {}
  Type* WexelType() const override { return languageType; }
  // The cast is unchecked, so the caller must already know that both boxes are of this type.
  bool boxEquals(const Object& o) const noexcept override { return V == static_cast<const TextAlignValue&>(o).V; }
  size_t boxHash() const noexcept override { return std::hash<int64_t>{}(V); }
  const int64_t V;
};

namespace {

// Only the kind of value is checked here. Whether the bits form a valid alignment is decided later
// by Font::SetAlign.
Value textAlignCheckCoerce(const Value& v) {
  if (!v.isInt()) raisef("TextAlign.checkCoerceType: value %T is not TextAlign", v);
  return Value::object(makeRef<TextAlignValue>(v.asInt()));
}

template <int64_t V>
Value alignConst(const Value&) {
  return Value::integer(V);
}

// get is a plain function pointer, which lets the tables be constexpr; the value it returns comes
// from a template argument, since the pointer cannot carry state.
struct NamedConst {
  const char* name;
  Value (*get)(const Value&);
};

constexpr NamedConst kTextAlignConsts[] = {
    {"left", alignConst<kAlignLeft>},
    {"center", alignConst<kAlignCenter>},
    {"right", alignConst<kAlignRight>},
    {"top", alignConst<kAlignTop>},
    {"middle", alignConst<kAlignMiddle>},
    {"baseline", alignConst<kAlignBaseline>},
    {"bottom", alignConst<kAlignBottom>},
    {"leftTop", alignConst<kAlignLeft | kAlignTop>},
    {"leftMiddle", alignConst<kAlignLeft | kAlignMiddle>},
    {"leftBaseline", alignConst<kAlignLeft | kAlignBaseline>},
    {"leftBottom", alignConst<kAlignLeft | kAlignBottom>},
    {"centerTop", alignConst<kAlignCenter | kAlignTop>},
    {"centerMiddle", alignConst<kAlignCenter | kAlignMiddle>},
    {"centerBaseline", alignConst<kAlignCenter | kAlignBaseline>},
    {"centerBottom", alignConst<kAlignCenter | kAlignBottom>},
    {"rightTop", alignConst<kAlignRight | kAlignTop>},
    {"rightMiddle", alignConst<kAlignRight | kAlignMiddle>},
    {"rightBaseline", alignConst<kAlignRight | kAlignBaseline>},
    {"rightBottom", alignConst<kAlignRight | kAlignBottom>},
};

// ---------------------------------------------------------------- Font bindings

Font* fontOf(const Value& v) { return receiverAs<Font>(TypeObjPair{v, nullptr}); }

Value getFamily(const Value& o) { return Value::string(fontOf(o)->Family()); }
void setFamily(const Value& o, const Value& v) { fontOf(o)->SetFamily(checkString(v)); }
Value getSize(const Value& o) { return Value::floating(fontOf(o)->Size()); }
void setSize(const Value& o, const Value& v) { fontOf(o)->SetSize(checkCoerceNumericToFloat(v)); }
Value getColor(const Value& o) { return colorValue(fontOf(o)->GetColor()); }
void setColor(const Value& o, const Value& v) { fontOf(o)->SetColor(checkColor(v)); }
Value getAlign(const Value& o) { return Value::integer(fontOf(o)->Align()); }
// The store has passed the value through TextAlign's check-coerce, so it
// arrives as a TextAlign (or as an Int from a direct call).
void setAlign(const Value& o, const Value& v) {
  const TextAlignValue* a = v.objectAs<TextAlignValue>();
  fontOf(o)->SetAlign(a ? a->V : checkInt(v));
}

void nativeSetFamilyAndSize(RunFrame* f, const TypeObjPair& p) {  // ( key size -- )
  Font* font = receiverAs<Font>(p);
  // The size is on top with the key below it. Converting before the drop leaves the size on the
  // stack if it is not numeric.
  const double size = checkCoerceNumericToFloat(f->ds().Peek());
  f->ds().Drop();
  // Held in a local because the value has left the stack, while SetFamilyAndSize still reads its
  // characters.
  const Value key = popString(f->ds());
  font->SetFamilyAndSize(key.asString(), size);
}

constexpr NativeMember kFontMethods[] = {
    {"setFamilyAndSize", nativeSetFamilyAndSize},
};

template <size_t I>
Value familyConst(const Value&) {
  return Value::string(kFontFamilies[I]);
}

// Pairs each name with a position in kFontFamilies, so the two orders must stay in step. Position
// 0 is also the family a new Font starts with.
constexpr NamedConst kFamilyConsts[] = {
    {"velna", familyConst<0>},          {"velnaBold", familyConst<1>}, {"velnaItalic", familyConst<2>},
    {"velnaBoldItalic", familyConst<3>}, {"velnaMono", familyConst<4>}, {"velnaSmallCaps", familyConst<5>},
};

// Builds a new list on each call, so a script that changes the result does not affect later calls.
void nativeNames(RunFrame* f, const TypeObjPair&) {  // ( -- list )
  Ref<StringList> names = NewStringListWithCapacity(int64_t(kFontFamilies.size()));
  for (const char* k : kFontFamilies) names->Append(k);
  f->ds().Push(Value::object(names));
}

constexpr NativeMember kFontClassMethods[] = {
    {"names", nativeNames},
};

}  // namespace

void registerFontType() {
  // The zero value of Font is null, unlike TextAlign, whose zero comes from MakeHostTypeZero.
  Type* t = NewRegisteringType(Font::kHostName, nullZero, MakePointerTypeCheckCoerce<Font>(Font::kHostName));
  t->registerProperty("family", "String", getFamily, setFamily);
  t->registerProperty("size", "Float", getSize, setSize);
  t->registerProperty("color", "Color", getColor, setColor);
  // The type is given by name because registerDrawTypes registers TextAlign only after Font.
  t->registerProperty("align", "TextAlign", getAlign, setAlign);
  t->registerNativeMethods(kFontMethods);
  for (const NamedConst& c : kFamilyConsts) t->registerClassProperty(c.name, "String", c.get);
  t->registerNativeClassMethods(kFontClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  Font::languageType = t;
}

void registerTextAlignType() {
  Type* t = NewRegisteringType(TextAlignValue::kHostName, MakeHostTypeZero<TextAlignValue>(), textAlignCheckCoerce);
  // Declared as Int, not TextAlign, to match what alignConst returns.
  for (const NamedConst& c : kTextAlignConsts) t->registerClassProperty(c.name, "Int", c.get);
  GetTypeRegistrar()->RegisterCurrentType(t);
  TextAlignValue::languageType = t;
}

}  // namespace wexel
