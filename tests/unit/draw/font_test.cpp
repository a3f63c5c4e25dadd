// Outline faces (metrics, widths, glyph coverage), the Font's settings and
// checks, and the text layout with a measurer of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/draw/font.h"
#include "internal/core/draw/font_face.h"
#include "internal/core/draw/pixmap.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/native_call.h"

namespace wexel {
namespace {

using test::faultOf;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- faces

TEST(FontFace, VelnaMetricsAtTwelvePixels) {
  auto f = makeFontFace("velna", 12);
  EXPECT_EQ(f->Height(), 12.0);
  EXPECT_EQ(f->Ascent(), 13.53125);
  EXPECT_EQ(f->Descent(), 3.484375);
  EXPECT_EQ(f->Measure(""), 0.0);
  // The height metric is the size rounded to a 64th of a pixel.
  EXPECT_EQ(makeFontFace("velna", 10.004)->Height(), 10.0);
  // 10.01 * 64 = 640.64 rounds to 641, and 641 / 64 = 10.015625. For 10.004 the product is
  // 640.256, which rounds back to 640 and so to 10.0.
  EXPECT_EQ(makeFontFace("velna", 10.01)->Height(), 10.015625);
}

TEST(FontFace, EveryFamilyParsesAndOnlyMonoHasEqualAdvances) {
  for (const char* family : kFontFamilies) {
    SCOPED_TRACE(family);
    auto f = makeFontFace(family, 20);
    EXPECT_GT(f->Ascent(), 10);
    EXPECT_GT(f->Descent(), 0);
    const bool mono = std::string(family) == "velnaMono";
    // The outcome of the comparison is itself compared with mono, so this fails both for a
    // proportional family with equal widths and for velnaMono with unequal ones.
    EXPECT_EQ(f->Measure("iiii") == f->Measure("MMMM"), mono);
    EXPECT_GT(f->Measure("Wexel"), 0);
  }
  // The cuts are different fonts: no two give the same width of a word.
  std::vector<double> widths;
  for (const char* family : kFontFamilies) widths.push_back(makeFontFace(family, 40)->Measure("Quartz Wexel"));
  for (size_t i = 0; i < widths.size(); ++i)
    for (size_t j = i + 1; j < widths.size(); ++j) EXPECT_NE(widths[i], widths[j]) << kFontFamilies[i] << " " << kFontFamilies[j];
}

TEST(FontFace, SameFamilyAndSizeShareOneFace) {
  // Two separate calls must return equal handles. The Font tests further down rely on this when
  // they compare Face() with a fresh makeFontFace call to tell which face a Font holds.
  EXPECT_EQ(makeFontFace("velnaBold", 14), makeFontFace("velnaBold", 14));
  EXPECT_NE(makeFontFace("velnaBold", 14), makeFontFace("velnaBold", 15));
}

TEST(FontFace, RefusesUnknownFamiliesAndBadSizes) {
  EXPECT_EQ(faultOf([] { makeFontFace("Arial", 12); }), "Font.family: unknown \"Arial\"");
  EXPECT_EQ(faultOf([] { makeFontFace("velna", 0); }), "Font.size: must be positive, got 0");
  // NaN compares false with every number, so a check written as size <= 0 would let it through. It
  // has to be refused as not positive.
  EXPECT_EQ(faultOf([] { makeFontFace("velna", std::nan("")); }), "Font.size: must be positive, got NaN");
  EXPECT_EQ(faultOf([] { makeFontFace("velna", 1e6); }), "Font.size: must be at most 65535, got 1e+06");
}

// Alpha of every pixel of a raster.
struct Raster {
  std::shared_ptr<RgbaRaster> r;
  explicit Raster(ImageRect b) : r(std::make_shared<RgbaRaster>(b)) {}
  // Coordinates are those of the plane the raster's bounds lie in, not offsets from its corner, so
  // they can be negative, as in the clipping test.
  uint8_t alpha(int64_t x, int64_t y) const { return r->getXY(x, y).A; }
};

TEST(FontFace, CapitalIStemCoversItsColumnsFully) {
  Raster img(ImageRect{0, 0, 40, 80});
  makeFontFace("velna", 40)->Draw(*img.r, "I", 10, 60, PremulRGBA{0, 0, 0, 255});
  // The pen starts at x 10 and the stem lies further right. Row 45 is between the serifs, so only
  // the stem covers pixels there, and columns 5 and 26 on either side stay empty.
  for (int x = 16; x <= 18; ++x) EXPECT_EQ(img.alpha(x, 45), 255) << "x " << x;
  EXPECT_EQ(img.alpha(5, 45), 0);
  EXPECT_EQ(img.alpha(26, 45), 0);
  // The serifs end on the baseline (y 60 is below it) and the cap height
  // (0.683 em) lies within pixel row 32.
  EXPECT_GT(img.alpha(17, 59), 200);
  EXPECT_EQ(img.alpha(17, 60), 0);
  EXPECT_EQ(img.alpha(17, 33), 255);
  // The top edge is at 60 - 0.683 * 40 = 32.68, so the letter covers about a third of row 32, all
  // of row 33 and nothing of row 31.
  EXPECT_GT(img.alpha(17, 32), 0);
  EXPECT_EQ(img.alpha(17, 31), 0);
}

TEST(FontFace, CoverageCompositesSourceOverInThePremultipliedColour) {
  Raster img(ImageRect{0, 0, 40, 80});
  img.r->fillAll(PremulRGBA{0, 0, 200, 255});
  // Where coverage is full, the blue left over is 200 * (255 - 128) / 255 = 99.6, cut to 99, and
  // alpha is 128 + 127 = 255. Column 5 has no coverage and must keep the background unchanged.
  makeFontFace("velna", 40)->Draw(*img.r, "I", 10, 60, PremulRGBA{128, 0, 0, 128});
  // Full coverage of half-transparent red over opaque blue.
  EXPECT_EQ(img.r->getXY(17, 45), (PremulRGBA{128, 0, 99, 255}));
  EXPECT_EQ(img.r->getXY(5, 45), (PremulRGBA{0, 0, 200, 255}));
}

// Drawing moved by whole pixels moves the picture by exactly as much, at any
// sub-pixel phase of the pen, whichever glyph masks are cached.
TEST(FontFace, WholePixelShiftsMoveThePictureExactly) {
  for (double size : {13.0, 300.0}) {
    SCOPED_TRACE(size);
    auto f = makeFontFace("velnaItalic", size);
    Raster a(ImageRect{0, 0, 120, 120}), b(ImageRect{0, 0, 120, 120});
    f->Draw(*a.r, "Af", 10.3, 50.7, PremulRGBA{0, 0, 0, 255});
    // The pen moves by 3 and 2 whole pixels, so its fractions .3 and .7 stay the same and the
    // glyphs must be rasterized alike.
    f->Draw(*b.r, "Af", 13.3, 52.7, PremulRGBA{0, 0, 0, 255});
    int covered = 0;
    // The loops stop 2 rows and 3 columns early so that the shifted position stays inside the
    // raster of b.
    for (int y = 0; y + 2 < 120; ++y)
      for (int x = 0; x + 3 < 120; ++x) {
        ASSERT_EQ(a.alpha(x, y), b.alpha(x + 3, y + 2)) << x << "," << y;
        covered += a.alpha(x, y) != 0;
      }
    // Two blank pictures would also match, so some pixels must really have been drawn.
    EXPECT_GT(covered, 20);
  }
}

// A raster covering part of the plane gets exactly the pixels a larger one
// gets there, also for glyphs far larger than it and pens far outside it.
TEST(FontFace, DrawingIsClippedToTheRasterBounds) {
  for (double size : {40.0, 700.0}) {
    SCOPED_TRACE(size);
    auto f = makeFontFace("velnaBold", size);
    // part lies wholly inside whole, and both use the same plane coordinates, so one (x, y) names
    // the same pixel in each.
    Raster whole(ImageRect{-800, -800, 800, 800}), part(ImageRect{-7, -30, 25, 9});
    f->Draw(*whole.r, "Hx", -20.6, 5.2, PremulRGBA{0, 0, 0, 255});
    f->Draw(*part.r, "Hx", -20.6, 5.2, PremulRGBA{0, 0, 0, 255});
    int covered = 0;
    for (int64_t y = -30; y < 9; ++y)
      for (int64_t x = -7; x < 25; ++x) {
        ASSERT_EQ(part.alpha(x, y), whole.alpha(x, y)) << x << "," << y;
        covered += part.alpha(x, y) != 0;
      }
    EXPECT_GT(covered, 0);
    // Nothing is compared after these two draws; they pass by returning. Converting an infinite or
    // far too large double to an integer is undefined in C++, so such pens need handling before
    // any pixel index is computed.
    f->Draw(*part.r, "Hx", 1e9, -1e9, PremulRGBA{0, 0, 0, 255});
    f->Draw(*part.r, "Hx", std::numeric_limits<double>::infinity(), 0, PremulRGBA{0, 0, 0, 255});
  }
}

// Painters on different threads share the parsed fonts: what each thread
// draws and measures is what it would alone.
TEST(FontFace, ThreadsSharingAFamilyDrawAsEachWouldAlone) {
  const double sizes[] = {11, 17, 23, 300};
  // Every call makes its own raster and asks makeFontFace again, so threads running it share only
  // what lies behind that function.
  auto picture = [](double size, double phase) {
    Raster img(ImageRect{0, 0, 90, 40});
    auto f = makeFontFace("velnaBoldItalic", size);
    f->Draw(*img.r, "Wavy glyphs", 2 + phase, 30 - phase, PremulRGBA{0, 0, 0, 255});
    std::vector<uint8_t> out;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 90; ++x) out.push_back(img.alpha(x, y));
    out.push_back(uint8_t(f->Measure("Wavy glyphs")));
    return out;
  };
  std::vector<std::vector<uint8_t>> want;
  // The reference pictures are made before any thread starts and are only read afterwards, so want
  // needs no lock.
  for (double size : sizes) want.push_back(picture(size, 0.25));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // t is captured by value because the loop goes on changing it while threads run. The rest is
  // captured by reference, which holds because all threads are joined before the test returns.
  for (size_t t = 0; t < std::size(sizes); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        if (picture(sizes[t], 0.25) != want[t]) ++wrong;
        // This picture is thrown away. It draws the next thread's size, wrapping from the last to
        // the first, at changing pen phases, so that threads work on each other's faces while the
        // comparison above goes on.
        picture(sizes[(t + 1) % std::size(sizes)], double(i) / 30);
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- Font

TEST(Font, DefaultsAndSetters) {
  auto font = makeRef<Font>(nullptr);
  EXPECT_EQ(font->Family(), "velna");
  EXPECT_EQ(font->Size(), 12.0);
  EXPECT_EQ(font->GetColor(), webColors[0].color);
  // 34 is 32 | 2, the value the layout cases below call centerMiddle.
  EXPECT_EQ(font->Align(), 34);
  EXPECT_EQ(font->Face(), makeFontFace("velna", 12));

  font->SetFamilyAndSize("velnaMono", 20);
  EXPECT_EQ(font->Face(), makeFontFace("velnaMono", 20));
  Ref<Font> saved = font->copy();
  // Changing the original after the copy shows that the two are separate: the copy must keep its
  // family and the face of size 20.
  font->SetSize(30);
  EXPECT_EQ(font->Face()->Height(), 30.0);
  EXPECT_EQ(saved->Family(), "velnaMono");
  EXPECT_EQ(saved->Face(), makeFontFace("velnaMono", 20));
}

TEST(Font, RefusalsKeepThePreviousSettings) {
  auto font = makeRef<Font>(nullptr);
  font->SetFamilyAndSize("velnaBold", 16);
  auto face = font->Face();
  struct Case {
    std::function<void(Font&)> set;
    const char* fault;
  };
  // All cases run on the same font, so a setting that slipped through would also show in the cases
  // after it. With both arguments bad the family is reported first, and a good family must not be
  // stored when the size beside it is refused.
  const Case cases[] = {
      {[](Font& f) { f.SetFamily("Arial"); }, "Font.family: unknown \"Arial\""},
      {[](Font& f) { f.SetSize(-1); }, "Font.size: must be positive, got -1"},
      {[](Font& f) { f.SetSize(std::nan("")); }, "Font.size: must be positive, got NaN"},
      {[](Font& f) { f.SetFamilyAndSize("Arial", -1); }, "Font.family: unknown \"Arial\""},
      {[](Font& f) { f.SetFamilyAndSize("velna", 0); }, "Font.size: must be positive, got 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(faultOf([&] { c.set(*font); }), c.fault);
    EXPECT_EQ(font->Family(), "velnaBold");
    EXPECT_EQ(font->Size(), 16.0);
    EXPECT_EQ(font->Face(), face);
  }
}

TEST(Font, AlignNeedsOneHorizontalAndOneVerticalFlag) {
  auto font = makeRef<Font>(nullptr);
  // Horizontal flags are 1, 2 and 4, vertical ones 16, 32, 64 and 128. Here 3 and 48 hold two
  // flags of one kind and none of the other, 16 and 1 lack a partner, 25 and 273 add a stray bit
  // (8 and 256) to the valid 17, and -1 sets every bit.
  for (int64_t bad : {3, 25, 273, 16, 0, 1, 48, -1}) {
    EXPECT_EQ(faultOf([&] { font->SetAlign(bad); }),
              format("Font.align: need one horizontal and one vertical flag, got %#x", bad));
    EXPECT_EQ(font->Align(), 34);
  }
  for (int64_t good : {17, 33, 65, 129, 18, 130, 20, 132}) {
    font->SetAlign(good);
    EXPECT_EQ(font->Align(), good);
  }
  // The faults expected above are built with format itself, so its %#x output is fixed here by a
  // literal.
  EXPECT_EQ(format("%#x", int64_t(3)), "0x3");
}

// ---------------------------------------------------------------- layout

// One pixel per byte, as if every character were a pixel wide.
double bytesWide(std::string_view s) { return double(s.size()); }

// Splitting keeps what wrapping drops: empty text gives one empty line here but no lines in
// WordWrap, and the blank line in the middle of "a\n\nb" survives only here.
TEST(TextLayout, SplitKeepsEveryLineUpToTheLastNewline) {
  EXPECT_EQ(splitTextLines(""), Lines{""});
  EXPECT_EQ(splitTextLines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(splitTextLines("a\n"), (Lines{"a", ""}));
}

TEST(TextLayout, WordWrap) {
  struct Case {
    const char* text;
    double width;
    Lines want;
  };
  // A line may be exactly as wide as the limit. At width 3, "a b" measures 3 and stays whole,
  // while adding " c" would make 5, so c starts the next line. In the case with six leading
  // spaces, those and "ab" measure 8 against 4, so the spaces end up as a line of their own,
  // trimmed to "".
  const Case cases[] = {
      {"", 10, {}},
      {"a\n\nb", 10, {"a", "b"}},                          // blank paragraphs vanish
      {"\n \n", 10, {""}},                                  // a blank that is not empty stays
      {"hello world", 5, {"hello", "world"}},
      {"abcdefghij xy", 4, {"abcdefghij", "xy"}},          // a long word stands alone, unbroken
      {"xy abcdefghij zz", 4, {"xy", "abcdefghij", "zz"}},
      {"aa bb", 5, {"aa bb"}},
      {"aa bb", 4, {"aa", "bb"}},
      {"aa  bb", 5, {"aa", "bb"}},                         // the space before a word counts in full
      {"aa bb   ", 5, {"aa bb"}},                          // a line's trailing space does not
      {"x y z", 100, {"x y z"}},                           // odd run count: the last word pairs with nothing
      {"  x y", 100, {"x y"}},                             // leading space trimmed
      {"      ab cd", 4, {"", "ab", "cd"}},                // leading space wider than the line keeps its word
      {"a b c d e", 3, {"a b", "c d", "e"}},
      {"one\u00a0two\u2003three", 3, {"one", "two", "three"}},  // white space as Unicode defines it
  };
  for (const Case& c : cases) EXPECT_EQ(wrapTextLines(c.text, c.width, bytesWide), c.want) << c.text << " @" << c.width;
  // Widths count in whole pixels: 5.9 fits a width of 5.
  auto wide = [](std::string_view s) { return double(s.size()) + 0.9; };
  EXPECT_EQ(wrapTextLines("aa bb", 5, wide), Lines{"aa bb"});
}

TEST(TextLayout, BaselineOriginsByAlignment) {
  // As the cases use them, the numbers are the distance between baselines (12), the ascent above a
  // baseline (10) and the descent below it (3).
  const TextBlockMetrics m{12, 10, 3};
  struct Case {
    const char* what;
    Lines lines;
    int64_t align;
    double x, y;
    std::vector<Point> want;
  };
  // For leftTop the baseline is 20 + 10 = 30. For rightBottom the last one is 100 - 3 = 97 and the
  // one before it 97 - 12 = 85, with x at 200 - 2 = 198 and 200 - 4 = 196. For centerMiddle it is
  // 50 + (10 - 3) / 2 = 53.5. Half of an odd width is not rounded, hence -1.5.
  const Case cases[] = {
      {"leftBaseline", {"a", "b"}, 65, 10, 100, {{10, 100}, {10, 112}}},
      // Halfway between the ascent line (53.5 - 10) and the descent line (53.5 + 3).
      {"centerMiddle", {"abcd"}, 34, 50, 50, {{48, 53.5}}},
      {"centerMiddle of three", {"ab", "", "abcdef"}, 34, 50, 50, {{49, 41.5}, {50, 53.5}, {47, 65.5}}},
      // The second line's descent line on y, each line's right end on x.
      {"rightBottom", {"ab", "abcd"}, 132, 200, 100, {{198, 85}, {196, 97}}},
      {"leftTop", {"abc"}, 17, 0, 20, {{0, 30}}},
      {"centerTop odd width", {"abc"}, 18, 0, 0, {{-1.5, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Point> got = alignedLineOrigins(c.lines, c.align, c.x, c.y, m, bytesWide);
    // The count must stop the test on a mismatch, since the loop indexes both vectors by it.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].X, c.want[i].X) << "line " << i;
      EXPECT_EQ(got[i].Y, c.want[i].Y) << "line " << i;
    }
  }
  // Widths are whole pixels: 4.9 places like 4.
  auto wide = [](std::string_view s) { return double(s.size()) + 0.9; };
  // The measured 4.9 is cut to 4, so the right-aligned line starts at 10 - 4 = 6 rather than 5.1.
  EXPECT_EQ(alignedLineOrigins({"abcd"}, 132, 10, 0, m, wide)[0].X, 6);
}

TEST(TextLayout, StoredAlignmentIsCheckedOnlyWhenThereAreLines) {
  const TextBlockMetrics m{12, 10, 3};
  EXPECT_TRUE(alignedLineOrigins({}, 0, 0, 0, m, bytesWide).empty());
  // 3 is wrong in both parts, with two horizontal flags and no vertical one, yet the vertical part
  // is the one reported. The last case has a valid 16, so there the horizontal part is reached.
  EXPECT_EQ(faultOf([&] { alignedLineOrigins({""}, 3, 0, 0, m, bytesWide); }), "TextAlign: invalid vertical 0x0");
  EXPECT_EQ(faultOf([&] { alignedLineOrigins({""}, 0x30 | 1, 0, 0, m, bytesWide); }),
            "TextAlign: invalid vertical 0x30");
  EXPECT_EQ(faultOf([&] { alignedLineOrigins({""}, 16 | 3, 0, 0, m, bytesWide); }),
            "TextAlign: invalid horizontal 0x3");
}

}  // namespace
}  // namespace wexel

// ---------------------------------------------------------------- language members

namespace wexel {
namespace {

// Reads and writes a Font through the properties of its language type instead of the C++ setters,
// so the type checks in front of those setters are tested too.
class FontMembers : public test::NativeCallTest {
 protected:
  void SetUp() override {
    test::NativeCallTest::SetUp();
    // Skipping in SetUp also keeps the test body from running, so get and set never work with a
    // null languageType.
    if (!Font::languageType || !type("TextAlign")) GTEST_SKIP() << "Font and TextAlign are not registered in this build";
  }
  // gtest builds a new fixture object for each test, so every test starts from a Font with default
  // settings.
  Value font = Value::object(makeRef<Font>(nullptr));
  Value get(std::string_view name) { return Type::PropertyByName(Font::languageType, name)->GetValue(font); }
  void set(std::string_view name, const Value& v) { Type::PropertyByName(Font::languageType, name)->SetValue(font, v, nullptr); }
};

TEST_F(FontMembers, PropertiesReadBackAndStoresPassTheirTypesChecks) {
  EXPECT_EQ(get("family").asString(), "velna");
  EXPECT_EQ(get("size").asFloat(), 12.0);
  EXPECT_EQ(checkColor(get("color")), webColors[0].color);
  EXPECT_EQ(get("align").asInt(), 34);

  set("align", Value::integer(17));
  EXPECT_EQ(get("align").asInt(), 17);
  set("size", Value::integer(20));
  // An Int is accepted for size and reads back as a Float.
  EXPECT_EQ(get("size").asFloat(), 20.0);
  set("family", Value::string("velnaItalic"));
  EXPECT_EQ(get("family").asString(), "velnaItalic");
  set("color", colorValue(webColors[5].color));
  EXPECT_EQ(checkColor(get("color")), webColors[5].color);

  struct Case {
    const char* property;
    Value v;
    const char* fault;
  };
  const Value textAlign17 = type("TextAlign")->CheckCoerceType(Value::integer(17));
  // Refusals come from two layers. The Int 3 passes the TextAlign type and is refused by
  // Font.align for its flags, while a Float or nil is stopped by the type before the font sees it.
  const Case cases[] = {
      {"align", Value::integer(3), "Font.align: need one horizontal and one vertical flag, got 0x3"},
      {"align", Value::floating(17), "TextAlign.checkCoerceType: value Float is not TextAlign"},
      {"align", Value(), "TextAlign.checkCoerceType: value <nil> is not TextAlign"},
      {"align", textAlign17, "TextAlign.checkCoerceType: value TextAlign is not TextAlign"},
      {"family", Value::integer(1), "String.checkCoerceType: value Int is not String"},
      {"family", Value::string("Arial"), "Font.family: unknown \"Arial\""},
      {"size", Value::floating(-2.5), "Font.size: must be positive, got -2.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::faultOf([&] { set(c.property, c.v); }), c.fault) << c.property;
  EXPECT_NE(test::faultOf([&] { set("color", Value()); }), "<no fault>");
  // The refused stores must have left the last accepted values in place.
  EXPECT_EQ(get("align").asInt(), 17);
  EXPECT_EQ(get("family").asString(), "velnaItalic");
  EXPECT_EQ(type("TextAlign")->Zero().asObject()->WexelType(), type("TextAlign"));
}

TEST_F(FontMembers, SetFamilyAndSizeAndTheClassMembers) {
  // Arguments are pushed in the order of the parameters, so the size ends on top of the stack.
  ds().Push(Value::string("velnaMono"));
  ds().Push(Value::integer(14));
  call(font, "setFamilyAndSize");
  EXPECT_EQ(get("family").asString(), "velnaMono");
  EXPECT_EQ(get("size").asFloat(), 14.0);

  ds().Push(Value::integer(7));
  ds().Push(Value::floating(9));
  // The expected text comes from raising the same mismatch directly, so the test does not depend
  // on its wording.
  EXPECT_EQ(test::faultOf([&] { call(font, "setFamilyAndSize"); }),
            test::faultOf([] { raiseTypeMismatch("String", Value::integer(7)); }));
  ds().Drop();

  Value names = callClass("Font", "names");
  EXPECT_EQ(typeOfValue(names)->name, "StringList");
  // A second call must return a different object, so that a caller changing its list does not
  // change the one another caller got.
  EXPECT_NE(names.asObject(), callClass("Font", "names").asObject());
}

}  // namespace
}  // namespace wexel
