#include "internal/core/draw/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/core/draw/font_data.h"
#include "internal/core/value/error.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel {
namespace {

// FreeType objects may not be used from two threads at once, and painters
// on different threads share the parsed fonts. Every FreeType call and every
// look-up in the faces' caches runs under this one lock; the caches make the
// calls rare, so the lock is held briefly.
std::mutex gFreetypeLock;

// The one FreeType library of the process, made on first use.
struct Library {
  std::once_flag once;
  FT_Library lib = nullptr;
  std::string error;
};
Library gLibrary;

// A family's parsed font: parsed at most once per process, kept for its
// life, and so is the parse error.
struct ParsedFont {
  std::once_flag once;
  FT_Face face = nullptr;
  std::string error;
  FT_F26Dot6 charSize = 0;  // the size the face is set to now (under the lock)
};
std::array<ParsedFont, kFontFamilies.size()> gParsed;

std::string freetypeErrorText(FT_Error e) {
  const char* s = FT_Error_String(e);
  return s ? std::string(s) : format("FreeType error 0x%02x", int64_t(e));
}

FT_Library library() {
  std::call_once(gLibrary.once, [] {
    if (FT_Error e = FT_Init_FreeType(&gLibrary.lib)) {
      gLibrary.lib = nullptr;
      gLibrary.error = freetypeErrorText(e);
    }
  });
  return gLibrary.lib;
}

int familyIndex(std::string_view key) noexcept {
  for (size_t i = 0; i < kFontFamilies.size(); ++i)
    if (key == kFontFamilies[i]) return int(i);
  return -1;
}

// The parsed font of a family; raises the parse error at every use.
ParsedFont& parsedFontForFamily(size_t i) {
  ParsedFont& p = gParsed[i];
  std::call_once(p.once, [&p, i] {
    FT_Library lib = library();
    if (!lib) {
      p.error = gLibrary.error;
      return;
    }
    std::span<const uint8_t> data = builtinFontData(i);
    std::lock_guard lock(gFreetypeLock);
    if (FT_Error e = FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &p.face)) {
      p.face = nullptr;
      p.error = freetypeErrorText(e);
    } else if (!FT_IS_SCALABLE(p.face) || p.face->units_per_EM == 0) {
      p.error = "not an outline font";
    }
  });
  if (!p.error.empty()) raisef("Font: parse %s: %w", kFontFamilies[i], Error(p.error));
  return p;
}

// v * num / den rounded to the nearest integer, halves away from zero.
int64_t mulDivRound(int64_t v, int64_t num, int64_t den) noexcept {
  int64_t p = v * num;
  return p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den);
}

// v * num / den rounded up (den > 0).
int64_t mulDivCeil(int64_t v, int64_t num, int64_t den) noexcept {
  int64_t p = v * num;
  return p >= 0 ? (p + den - 1) / den : -((-p) / den);
}

// The coverage of one glyph at one sub-pixel pen phase.
struct GlyphMask {
  int left = 0, top = 0;  // of the mask, from the pen's whole pixel (top: up)
  int width = 0, rows = 0;
  std::vector<uint8_t> cov;
};

struct GlyphInfo {
  FT_UInt index = 0;
  int64_t advance = 0;  // 26.6
};

// Above this many bytes of masks a face drops them all and starts over, so
// text drawn at ever new positions cannot grow the cache without bound.
constexpr size_t kMaskCacheBytes = size_t(8) << 20;

// Text of at most this size (in pixels) keeps its masks; larger glyphs are
// rendered at every use.
constexpr FT_F26Dot6 kLargestCachedSize = 256 * 64;

class OutlineFace final : public FontFace {
 public:
  OutlineFace(ParsedFont& font, FT_F26Dot6 charSize) : font_(font), charSize_(charSize) {
    const FT_Face f = font.face;
    const int64_t upem = f->units_per_EM;
    height_ = double(charSize) / 64;
    ascent_ = double(mulDivCeil(f->ascender, charSize, upem)) / 64;
    descent_ = double(mulDivCeil(-int64_t(f->descender), charSize, upem)) / 64;
    kerning_ = FT_HAS_KERNING(f);
  }

  double Height() const noexcept override { return height_; }
  double Ascent() const noexcept override { return ascent_; }
  double Descent() const noexcept override { return descent_; }

  double Measure(std::string_view text) const override {
    std::lock_guard lock(gFreetypeLock);
    int64_t pen = 0;
    FT_UInt prev = 0;
    for (size_t i = 0; i < text.size();) {
      DecodedRune d = decodeRune(text, i);
      i += size_t(d.width);
      const GlyphInfo& g = glyph(d.rune);
      pen += kern(prev, g.index) + g.advance;
      prev = g.index;
    }
    return double(pen) / 64;
  }

  void Draw(RgbaRaster& dst, std::string_view text, double x, double y, PremulRGBA color) const override {
    // Pens beyond this are far outside any raster; 26.6 arithmetic stays
    // exact well inside int64.
    constexpr double kFar = 1e12;
    if (text.empty() || color.A == 0 || !(std::fabs(x) < kFar) || !(std::fabs(y) < kFar)) return;
    std::lock_guard lock(gFreetypeLock);
    int64_t penX = int64_t(x * 64);  // the origin truncated towards zero
    const int64_t penY = int64_t(y * 64);
    FT_UInt prev = 0;
    for (size_t i = 0; i < text.size();) {
      DecodedRune d = decodeRune(text, i);
      i += size_t(d.width);
      const GlyphInfo& g = glyph(d.rune);
      penX += kern(prev, g.index);
      prev = g.index;
      const int fx = int(penX & 63), fy = int(penY & 63);
      const int64_t ix = penX >> 6, iy = penY >> 6;
      // Large glyphs are rendered at each use, and only where they meet
      // the raster; the window is in FreeType's pixels (y up) from the pen.
      const ImageRect b = dst.Bounds();
      const ImageRect clip{b.MinX - ix, iy - b.MaxY, b.MaxX - ix, iy - b.MinY};
      const GlyphMask* m = charSize_ > kLargestCachedSize ? (render(g.index, fx, fy, &clip, scratch_) ? &scratch_ : nullptr)
                                                          : mask(g.index, fx, fy);
      if (m) composite(dst, *m, ix + m->left, iy - m->top, color);
      penX += g.advance;
    }
  }

 private:
  // The glyph of a character with its advance (under the lock).
  const GlyphInfo& glyph(int32_t rune) const {
    auto it = glyphs_.find(rune);
    if (it != glyphs_.end()) return it->second;
    GlyphInfo g;
    g.index = FT_Get_Char_Index(font_.face, FT_ULong(rune));
    FT_Fixed units = 0;
    if (FT_Get_Advance(font_.face, g.index, FT_LOAD_NO_SCALE, &units) == 0)
      g.advance = mulDivRound(units, charSize_, font_.face->units_per_EM);
    return glyphs_.emplace(rune, g).first->second;
  }

  // The kerning between two glyphs in 26.6 (under the lock).
  int64_t kern(FT_UInt left, FT_UInt right) const {
    if (!kerning_ || left == 0 || right == 0) return 0;
    FT_Vector k{0, 0};
    if (FT_Get_Kerning(font_.face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
    return mulDivRound(k.x, charSize_, font_.face->units_per_EM);
  }

  // The glyph's coverage with the pen at phase (fx, fy) 64ths of a pixel
  // right of and below a whole pixel; null when the glyph has no outline.
  const GlyphMask* mask(FT_UInt index, int fx, int fy) const {
    const uint64_t key = (uint64_t(index) << 12) | (uint64_t(fx) << 6) | uint64_t(fy);
    auto it = masks_.find(key);
    if (it != masks_.end()) return &it->second;
    GlyphMask m;
    if (!render(index, fx, fy, nullptr, m)) return nullptr;
    if (maskBytes_ + m.cov.size() > kMaskCacheBytes) {
      masks_.clear();
      maskBytes_ = 0;
    }
    maskBytes_ += m.cov.size();
    return &masks_.emplace(key, std::move(m)).first->second;
  }

  // Renders the glyph's coverage with the pen at the phase, limited to the
  // clip window when there is one (pixels of FreeType's y-up grid, from the
  // pen's whole pixel). False when nothing is left to draw.
  bool render(FT_UInt index, int fx, int fy, const ImageRect* clip, GlyphMask& out) const {
    const FT_Face f = font_.face;
    if (font_.charSize != charSize_) {
      if (FT_Set_Char_Size(f, 0, charSize_, 72, 72) != 0) return false;
      font_.charSize = charSize_;
    }
    if (FT_Load_Glyph(f, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    FT_GlyphSlot s = f->glyph;
    if (s->format != FT_GLYPH_FORMAT_OUTLINE || s->outline.n_points == 0) return false;
    // A pen below a whole raster pixel moves the outline down.
    FT_Outline_Translate(&s->outline, fx, -fy);
    FT_BBox box;
    FT_Outline_Get_CBox(&s->outline, &box);
    int64_t x0 = box.xMin >> 6, y0 = box.yMin >> 6, x1 = (box.xMax + 63) >> 6, y1 = (box.yMax + 63) >> 6;
    if (clip) {
      x0 = std::max(x0, clip->MinX), y0 = std::max(y0, clip->MinY);
      x1 = std::min(x1, clip->MaxX), y1 = std::min(y1, clip->MaxY);
    }
    if (x0 >= x1 || y0 >= y1) return false;
    out.left = int(x0);
    out.top = int(y1);
    out.width = int(x1 - x0);
    out.rows = int(y1 - y0);
    out.cov.assign(size_t(out.width) * size_t(out.rows), 0);
    FT_Outline_Translate(&s->outline, -x0 * 64, -y0 * 64);
    FT_Bitmap b;
    FT_Bitmap_Init(&b);
    b.width = unsigned(out.width);
    b.rows = unsigned(out.rows);
    b.pitch = out.width;
    b.buffer = out.cov.data();
    b.pixel_mode = FT_PIXEL_MODE_GRAY;
    b.num_grays = 256;
    return FT_Outline_Get_Bitmap(library(), &s->outline, &b) == 0;
  }

  // Source-over of the colour through the coverage, in 16-bit channels.
  static void composite(RgbaRaster& dst, const GlyphMask& m, int64_t x0, int64_t y0, PremulRGBA c) {
    const ImageRect bounds = dst.Bounds();
    const int64_t xa = std::max<int64_t>(x0, bounds.MinX), xb = std::min<int64_t>(x0 + m.width, bounds.MaxX);
    const int64_t ya = std::max<int64_t>(y0, bounds.MinY), yb = std::min<int64_t>(y0 + m.rows, bounds.MaxY);
    if (xa >= xb || ya >= yb) return;
    constexpr uint32_t kMax = 0xffff;
    const uint32_t sr = c.R * 0x101u, sg = c.G * 0x101u, sb = c.B * 0x101u, sa = c.A * 0x101u;
    for (int64_t y = ya; y < yb; ++y) {
      const uint8_t* cov = m.cov.data() + (y - y0) * m.width + (xa - x0);
      uint8_t* p = dst.at(xa, y);
      for (int64_t x = xa; x < xb; ++x, ++cov, p += 4) {
        if (*cov == 0) continue;
        const uint32_t ma = *cov * 0x101u;
        const uint32_t a = (kMax - sa * ma / kMax) * 0x101u;
        p[0] = uint8_t((p[0] * a / kMax + sr * ma / kMax) >> 8);
        p[1] = uint8_t((p[1] * a / kMax + sg * ma / kMax) >> 8);
        p[2] = uint8_t((p[2] * a / kMax + sb * ma / kMax) >> 8);
        p[3] = uint8_t((p[3] * a / kMax + sa * ma / kMax) >> 8);
      }
    }
  }

  ParsedFont& font_;
  const FT_F26Dot6 charSize_;
  double height_ = 0, ascent_ = 0, descent_ = 0;
  bool kerning_ = false;
  // Caches, under gFreetypeLock.
  mutable std::unordered_map<int32_t, GlyphInfo> glyphs_;
  mutable std::unordered_map<uint64_t, GlyphMask> masks_;
  mutable size_t maskBytes_ = 0;
  mutable GlyphMask scratch_;
};

// Faces in use, by family and size: fonts of the same family and size share
// one face and its caches. An entry lives while a font holds its face.
std::map<std::pair<int, FT_F26Dot6>, std::weak_ptr<const OutlineFace>> gFaces;

}  // namespace

bool isFontFamily(std::string_view key) noexcept { return familyIndex(key) >= 0; }

std::shared_ptr<const FontFace> makeFontFace(std::string_view family, double size) {
  const int i = familyIndex(family);
  if (i < 0) raisef("Font.family: unknown %q", family);
  // Sizes are kept in 64ths of a pixel; FreeType refuses faces larger than
  // this.
  constexpr double kLargest = 65535;
  if (!(size > 0)) raisef("Font.size: must be positive, got %v", size);
  if (size > kLargest) raisef("Font.size: must be at most %v, got %v", kLargest, size);
  ParsedFont& font = parsedFontForFamily(size_t(i));
  const FT_F26Dot6 charSize = std::max<FT_F26Dot6>(1, FT_F26Dot6(std::lround(size * 64)));
  std::lock_guard lock(gFreetypeLock);
  std::weak_ptr<const OutlineFace>& slot = gFaces[{i, charSize}];
  if (std::shared_ptr<const OutlineFace> f = slot.lock()) return f;
  auto f = std::make_shared<const OutlineFace>(font, charSize);
  slot = f;
  std::erase_if(gFaces, [](const auto& e) { return e.second.expired(); });
  return f;
}

}  // namespace wexel
