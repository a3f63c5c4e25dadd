// The blit drawers: where their pictures land on the game's raster, which
// frame a phase picks, the radial grid, their refusals, and the members
// scripts see (picture files included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/draw/image.h"
#include "internal/core/sim/blit_drawers.h"
#include "internal/core/value/args.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/sim_drawers.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

// Distinct opaque colours, so that a single pixel tells which picture drew it. kClear has alpha 0
// and stands for a cell that leaves the raster alone.
constexpr Color kRed = colorFromStraight(255, 0, 0, 255);
constexpr Color kLime = colorFromStraight(0, 255, 0, 255);
constexpr Color kBlue = colorFromStraight(0, 0, 255, 255);
constexpr Color kWhite = colorFromStraight(255, 255, 255, 255);
constexpr Color kClear = colorFromStraight(0, 0, 0, 0);

Ref<Mat2C> solid(int64_t rows, int64_t cols, Color c) {
  Ref<Mat2C> m = NewMat2C(rows, cols);
  for (Color& cell : m->data) cell = c;
  return m;
}

// The pixel at world (x, y) of a raster without a view origin.
Color pixel(const Pixmap& px, int64_t x, int64_t y) { return px.At(y, x); }

// One drawer serves all the cases: the op and the cell size are read from the pixmap at each
// render, not kept in the drawer.
TEST(BlitDrawer, DrawsAtTheAnchorWithMaskOnAndThePixmapsOwnOpAndCellSize) {
  // 2 x 2: red, clear / lime, half-transparent white.
  Ref<Mat2C> m = NewMat2C(2, 2);
  // Cells are stored row by row. The alpha of 128 in the last one is what tells storing a colour
  // from blending it.
  m->data = {kRed, kClear, kLime, colorFromStraight(255, 255, 255, 128)};
  Ref<BlitDrawer> d = NewBlitDrawer(m);
  struct Case {
    const char* name;
    // In these cases op 1 stores the colour as it is and op 0 blends it over what is there.
    int64_t op, cell;
    int64_t x, y;  // a pixel to look at
    Color want;
  };
  // The anchor is x 3, y 4. With cells of 1 pixel, row 1, column 1 lands at (4, 5). With cells of
  // 2 pixels the first cell covers x 3 to 4 and y 4 to 5, so (4, 5) is red and row 1 starts at y
  // 6. Blending white with alpha 128 over blue gives 255 * 128 / 255 = 128 for red and green,
  // while blue stays 255.
  const Case cases[] = {
      {"the first cell at the anchor", 1, 1, 3, 4, kRed},
      {"a clear cell is skipped", 1, 1, 4, 4, kBlue},
      {"the second row", 1, 1, 3, 5, kLime},
      {"stomp stores the half-transparent colour", 1, 1, 4, 5, colorFromStraight(255, 255, 255, 128)},
      {"blend composes it over the raster", 0, 1, 4, 5, colorFromStraight(128, 128, 255, 255)},
      {"cells of 2 pixels", 1, 2, 4, 5, kRed},
      {"cells of 2 pixels, the second row", 1, 2, 3, 6, kLime},
  };
  for (const Case& c : cases) {
    // A new raster for each case, since blending depends on what was drawn before.
    Ref<Pixmap> px = NewPixmap(10, 10);
    px->Fill(kBlue);
    px->Params()->SetOp(c.op);
    px->Params()->SetCellPx(c.cell);
    d->HandleRender(SpritePlace{px, Point{3, 4}}, nullptr);
    EXPECT_EQ(pixel(*px, c.x, c.y), c.want) << c.name;
    // The pixel just left of the anchor keeps its background, so nothing spills over that edge.
    EXPECT_EQ(pixel(*px, 2, 4), kBlue) << c.name;
  }
}

TEST(AnimBlitDrawer, ThePhasePicksTheFrameAndOutOfRangePhasesDrawFrameZero) {
  // The position in this array is the phase that should show the colour.
  const Color colours[] = {kRed, kLime, kBlue, kWhite};
  std::vector<Ref<Mat2C>> frames;
  for (Color c : colours) frames.push_back(solid(1, 1, c));
  Ref<AnimBlitDrawer> d = NewAnimBlitDrawer(frames, 5);
  struct Case {
    bool withCycler;
    int16_t phase;
    Color want;
  };
  // Phase 4 equals the number of frames and -1 lies below the range; both fall back to frame 0,
  // which is red. A missing cycler does the same, even though the phase beside it says 3.
  const Case cases[] = {{true, 3, kWhite}, {true, 1, kLime}, {true, 4, kRed}, {true, -1, kRed}, {false, 3, kRed}};
  for (const Case& c : cases) {
    Ref<Pixmap> px = NewPixmap(4, 4);
    Ref<SimDrawerCycler> cy = NewSimDrawerCycler();
    // The phase is set by hand, without Advance, so out-of-range values can reach the drawer.
    cy->currentPhase = c.phase;
    d->HandleRender(SpritePlace{px, Point{1, 2}}, c.withCycler ? cy.get() : nullptr);
    EXPECT_EQ(pixel(*px, 1, 2), c.want) << "phase " << c.phase << (c.withCycler ? "" : " without a cycler");
  }
}

TEST(BlitDrawers, EachMakesTheCyclerSuitedToIt) {
  // Four references to one matrix are enough, because only the number of frames matters here.
  std::vector<Ref<Mat2C>> frames(4, solid(1, 1, kRed));
  Ref<AnyMat> grid = NewMat2<Value>(1, 1);
  struct Case {
    const char* name;
    Ref<SimDrawerCycler> c;
    int16_t count, rate;
  };
  // The radial drawer has a rate but no count: its phase is a distance to drift, not an index into
  // a list of frames.
  const Case cases[] = {
      {"BlitDrawer", NewBlitDrawer(frames[0])->NewCycler(), 0, 0},
      {"AnimBlitDrawer", NewAnimBlitDrawer(frames, 7)->NewCycler(), 4, 7},
      {"RadialAnimBlitDrawer", NewRadialAnimBlitDrawer(grid, grid, 3)->NewCycler(), 0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.c->settings.phaseCount, c.count) << c.name;
    EXPECT_EQ(c.c->settings.phaseRate, c.rate) << c.name;
    // Two advances far apart in time would start any cycler that has phases, so `begun` then
    // depends on the count alone.
    c.c->Advance(100);
    c.c->Advance(1000);
    EXPECT_EQ(c.c->begun, c.count > 0) << c.name << ": a cycler without phases never begins";
  }
}

// A piece of the radial drawer has its top-left corner at (x, y) when that
// pixel has its colour and the pixels left of it and above it do not.
bool cornerAt(const Pixmap& px, int64_t x, int64_t y, Color c) {
  // Reads the neighbours at x - 1 and y - 1, so both coordinates must be at least 1.
  return pixel(px, x, y) == c && pixel(px, x - 1, y) != c && pixel(px, x, y - 1) != c;
}

TEST(RadialAnimBlitDrawer, PiecesSitOnTheGridAndDriftByTheirVelocitiesTimesThePhase) {
  // [[A 8x8, B 8x16], [null, C 4x4]] (rows x cols).
  Ref<AnyMat> mats = NewMat2<Value>(2, 2);
  // The null cell draws nothing but keeps its place: C still starts at column 1, which is 8 pixels
  // in because of A's width, and at row 1, which is 8 pixels down.
  mats->data = {Value::object(solid(8, 8, kRed)), Value::object(solid(8, 16, kLime)), Value(),
                Value::object(solid(4, 4, kWhite))};
  // Its cells are left null, which counts as no velocity: the pieces stay put at phase 5.
  Ref<AnyMat> still = NewMat2<Value>(2, 2);
  Ref<AnyMat> moving = NewMat2<Value>(2, 2);
  moving->data = {pointValue({-1, -1}), pointValue({1, -1}), Value(), pointValue({1, 1})};
  struct Case {
    Ref<AnyMat> vels;
    int16_t phase;
    Point a, b, c;
  };
  // Each corner is the grid position plus velocity times phase. At phase 5, A moves from (100, 50)
  // by (-5, -5) to (95, 45), B from (108, 50) by (5, -5) to (113, 45), and C from (108, 58) by (5,
  // 5) to (113, 63).
  const Case cases[] = {
      {still, 5, {100, 50}, {108, 50}, {108, 58}},
      {moving, 0, {100, 50}, {108, 50}, {108, 58}},
      {moving, 5, {95, 45}, {113, 45}, {113, 63}},
  };
  for (const Case& k : cases) {
    Ref<RadialAnimBlitDrawer> d = NewRadialAnimBlitDrawer(mats, k.vels, 1);
    // Rows come first: 100 high and 200 wide, so B's right edge at x 113 + 16 = 129 still fits.
    Ref<Pixmap> px = NewPixmap(100, 200);
    Ref<SimDrawerCycler> cy = d->NewCycler();
    // The cycler made by this drawer has no phases to step through, so the test sets the phase
    // itself.
    cy->currentPhase = k.phase;
    d->HandleRender(SpritePlace{px, Point{100, 50}}, cy.get());
    EXPECT_TRUE(cornerAt(*px, int64_t(k.a.X), int64_t(k.a.Y), kRed)) << "A at phase " << k.phase;
    EXPECT_TRUE(cornerAt(*px, int64_t(k.b.X), int64_t(k.b.Y), kLime)) << "B at phase " << k.phase;
    EXPECT_TRUE(cornerAt(*px, int64_t(k.c.X), int64_t(k.c.Y), kWhite)) << "C at phase " << k.phase;
  }
}

TEST(RadialAnimBlitDrawer, ABadCellFailsWhenReachedAfterTheEarlierPieces) {
  Ref<AnyMat> mats = NewMat2<Value>(2, 1);
  mats->data = {Value::object(solid(1, 1, kRed)), Value::string("s")};
  Ref<AnyMat> vels = NewMat2<Value>(2, 1);
  // Construction succeeds although one cell holds a string: cell contents are tested only while
  // drawing.
  Ref<RadialAnimBlitDrawer> d = NewRadialAnimBlitDrawer(mats, vels, 1);
  Ref<Pixmap> px = NewPixmap(4, 4);
  EXPECT_EQ(test::faultOf([&] {
              d->HandleRender(SpritePlace{px, Point{}}, nullptr);
            }),
            "RadialAnimBlitDrawer: mats[1][0] want Mat2c, got String");
  // The piece before the bad cell is already on the raster; a failing render takes nothing back.
  EXPECT_EQ(pixel(*px, 0, 0), kRed);

  // The drawer shares the matrices it was given, so mending this cell and spoiling a velocity
  // reaches it without a new drawer. The index in the message is row, then column.
  mats->data[1] = Value::object(solid(1, 1, kLime));
  vels->data[1] = Value::integer(3);
  EXPECT_EQ(test::faultOf([&] {
              d->HandleRender(SpritePlace{px, Point{}}, nullptr);
            }),
            "RadialAnimBlitDrawer: vels[1][0] want Point, got Int");
}

TEST(BlitDrawers, HostRefusals) {
  Ref<Mat2C> m = solid(1, 1, kRed);
  // The cells stay null, which is enough here because the constructor compares only the shapes.
  // m21 is the one with the wrong shape.
  Ref<AnyMat> m22 = NewMat2<Value>(2, 2), m21 = NewMat2<Value>(2, 1);
  // Two valid drawers for the setter cases; the checks after the loop rely on their starting
  // values.
  Ref<AnimBlitDrawer> anim = NewAnimBlitDrawer({m}, 1);
  Ref<RadialAnimBlitDrawer> radial = NewRadialAnimBlitDrawer(m22, m22, 1);
  struct Case {
    std::string got, want;
  };
  // The calls run while this array is being filled, so every refusal has happened before the first
  // comparison. Where an input is wrong in two ways, the wanted text fixes which test comes first:
  // for the radial drawer, shapes before the rate.
  const Case cases[] = {
      {test::faultOf([&] { NewBlitDrawer(nullptr); }), "BlitDrawer: mat is nil"},
      {test::faultOf([&] { NewAnimBlitDrawer({}, 1); }), "AnimBlitDrawer: need at least one frame"},
      // The rate is tested before the frames' contents.
      {test::faultOf([&] {
         NewAnimBlitDrawer({m, nullptr}, 0);
       }),
       "AnimBlitDrawer: phaseRate must be > 0, got 0"},
      {test::faultOf([&] {
         NewAnimBlitDrawer({m, nullptr}, 1);
       }),
       "AnimBlitDrawer: frame 1 is nil"},
      {test::faultOf([&] { animBlitFramesFromAnyList(nullptr); }), "AnimBlitDrawer: frames list empty"},
      {test::faultOf([&] { anim->SetPhaseRate(0); }), "AnimBlitDrawer.phaseRate: must be > 0, got 0"},
      {test::faultOf([&] { NewRadialAnimBlitDrawer(m22, nullptr, 1); }),
       "RadialAnimBlitDrawer: mats and vels required"},
      {test::faultOf([&] { NewRadialAnimBlitDrawer(m22, m21, 0); }), "RadialAnimBlitDrawer: mats 2x2 vs vels 2x1"},
      {test::faultOf([&] { NewRadialAnimBlitDrawer(m22, m22, -4); }),
       "RadialAnimBlitDrawer: phaseRate must be > 0, got -4"},
      {test::faultOf([&] { radial->SetVels(nullptr); }), "RadialAnimBlitDrawer.setVels: nil"},
      {test::faultOf([&] { radial->SetVels(m21); }), "RadialAnimBlitDrawer.setVels: shape 2x1 want 2x2"},
      {test::faultOf([&] { radial->SetPhaseRate(-1); }), "RadialAnimBlitDrawer.phaseRate: must be > 0, got -1"},
      // No raster: an entity in no game, or a game not yet given its pixmap.
      {test::faultOf([&] { NewBlitDrawer(m)->HandleRender({}, nullptr); }),
       "BlitDrawer.handleRender: entity.sg.pixmap required"},
      {test::faultOf([&] { anim->HandleRender({}, nullptr); }),
       "AnimBlitDrawer.handleRender: entity.sg.pixmap required"},
      {test::faultOf([&] { radial->HandleRender({}, nullptr); }),
       "RadialAnimBlitDrawer.handleRender: entity.sg.pixmap required"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // A refused setter leaves the old value: the rate is still 1, and the velocities are still the
  // same matrix object, not a copy.
  EXPECT_EQ(anim->PhaseRate(), 1);
  EXPECT_EQ(radial->Vels(), m22.get());
}

// ---------------------------------------------------------------- as scripts see them

// A 10 x 10 raster `p`, a sprite on it at (3, 4) `e`, and 2 x 1 pictures
// `red` (red over lime) and `blue`.
constexpr const char* kScene =
    "10 10 Pixmap.new^ const: p  p 3 4 Point.new^ TestSprite.new^ const: e "
    "2 1 Mat2c.new^ const: red  Color.red 0 0 red![]  Color.lime 1 0 red![] "
    "2 1 Mat2c.new^ const: blue  Color.blue 0 0 blue![]  Color.blue 1 0 blue![] "
    ": px p.toMat2C^ >xs x:@[] xs> drop ; "  // ( row col -- colour )
    ": rgb dup .r $ \",\" $ dup .g $ \",\" $ .b $ ; ";

// Puts the scene in front of a script. The scene prints nothing, so the expected text is the
// script's own output.
std::string inScene(const char* text) { return std::string(kScene) + text; }

TEST(BlitDrawerMembers, DrawThroughDrawerSetsAndRefuseWhatIsNoEntity) {
  // `px` takes the row first, so the sprite at x 3, y 4 shows its first cell at `4 3 px` and its
  // second row at `5 3 px`. In the AnimBlitDrawer case the swap makes the list red, blue; with
  // rate 2, advancing at 100 and then at 102 reaches phase 1, so blue is drawn. A null cycler is
  // refused for scripts, although the host call accepts one; a null entity passes the type check
  // and fails for want of a pixmap.
  test::runDrawerScripts({
      {inScene("red BlitDrawer.new^ const: d  d.rows $ sp d.cols $ sp d.mat .cols $ sp "
               "e d.newCycler^ d.handleRender^ 4 3 px rgb sp 5 3 px rgb"),
       "2 1 1 255,0,0 0,255,0"},
      {inScene("red BlitDrawer.new^ dup dup .newCycler^ SimDrawerSet.new^ const: s  e s.cycler s.invokeRender^ "
               "4 3 px rgb"),
       "255,0,0"},
      {inScene("red blue List.new^ >xs swap x:.append^ x:.append^ xs> 2 AnimBlitDrawer.new^ const: d "
               "d.newCycler^ const: c  100 c.advance^ 102 c.advance^ e c d.handleRender^ 4 3 px rgb"),
       "0,0,255"},
      {inScene("red BlitDrawer.new^ const: d  5 d.newCycler^ d.handleRender^"),
       "ERROR: type mismatch: expected *SimEntity, got Int"},
      {inScene("red BlitDrawer.new^ const: d  e null d.handleRender^"),
       "ERROR: type mismatch: expected *SimDrawerCycler, got <nil>"},
      {inScene("red BlitDrawer.new^ const: d  null d.newCycler^ d.handleRender^"),
       "ERROR: BlitDrawer.handleRender: entity.sg.pixmap required"},
      {inScene("red List.new^ >xs x:.append^ xs> 1 AnimBlitDrawer.new^ const: d  "
               "null 0 0 Point.new^ TestSprite.new^ d.newCycler^ d.handleRender^"),
       "ERROR: AnimBlitDrawer.handleRender: entity.sg.pixmap required"},
      {"null BlitDrawer.new^", "ERROR: type mismatch: expected *Mat2c, got <nil>"},
      {inScene("red BlitDrawer.new^ const: d  blue d.mat!"), R"(ERROR: PropertyMetadata.SetValue: read-only "mat")"},
  });
}

TEST(AnimBlitDrawerMembers, FramesRatesAndRefusals) {
  // The list from `d.frames^` is a new one each time: appending to it gives length 3, while the
  // next call still gives 2. The rate is cut to 16 bits before it is tested, so 65537 becomes 1.
  // An empty list with rate 0 reports the list, which shows that the frames are looked at before
  // the rate.
  test::runDrawerScripts({
      {inScene("red blue List.new^ >xs swap x:.append^ x:.append^ xs> 3 AnimBlitDrawer.new^ const: d "
               "d.phaseCount $ sp d.phaseRate $ sp d.frames^ >xs red x:.append^ xs> .len $ sp d.frames^ .len $ sp "
               "d.newCycler^ const: c  c.phaseCount $ sp c.phaseRate $"),
       "2 3 3 2 2 3"},
      // 65536 keeps 0 and fails; 65537 keeps 1.
      {inScene("red List.new^ >xs x:.append^ xs> 3 AnimBlitDrawer.new^ const: d  65537 d.phaseRate! d.phaseRate $ "
               "65536 d.phaseRate!"),
       "1ERROR: AnimBlitDrawer.phaseRate: must be > 0, got 0"},
      {"null 1 AnimBlitDrawer.new^", "ERROR: AnimBlitDrawer: frames list empty"},
      {"List.new^ 0 AnimBlitDrawer.new^", "ERROR: AnimBlitDrawer: frames list empty"},
      {inScene("red 7 List.new^ >xs swap x:.append^ x:.append^ xs> 1 AnimBlitDrawer.new^"),
       "ERROR: AnimBlitDrawer: frame 1 want Mat2c, got Int"},
      {inScene("red List.new^ >xs x:.append^ xs> 0 AnimBlitDrawer.new^"),
       "ERROR: AnimBlitDrawer: phaseRate must be > 0, got 0"},
      {"IntList.new^ 1 AnimBlitDrawer.new^", "ERROR: type mismatch: expected *List, got *IntList"},
      {"List.new^ 1.0 AnimBlitDrawer.new^", "ERROR: type mismatch: expected Int, got Float"},
  });
}

TEST(RadialAnimBlitDrawerMembers, ShapesRatesAndVelocities) {
  // The rate 65538 is cut to 16 bits and reads back as 2. A null for the velocities passes the
  // type check and is refused by the drawer with its own text, while a Mat2f is already stopped by
  // the type check.
  test::runDrawerScripts({
      {"2 2 Mat.new^ 2 2 Mat.new^ 65538 RadialAnimBlitDrawer.new^ const: d  d.phaseRate $ sp "
       "d.newCycler^ .phaseCount $ sp 2 2 Mat.new^ d.vels! d.mats.rows $",
       "2 0 2"},
      {"2 2 Mat.new^ 2 1 Mat.new^ 1 RadialAnimBlitDrawer.new^", "ERROR: RadialAnimBlitDrawer: mats 2x2 vs vels 2x1"},
      {"2 2 Mat.new^ null 1 RadialAnimBlitDrawer.new^", "ERROR: RadialAnimBlitDrawer: mats and vels required"},
      {"2 2 Mat.new^ 2 2 Mat.new^ 0 RadialAnimBlitDrawer.new^",
       "ERROR: RadialAnimBlitDrawer: phaseRate must be > 0, got 0"},
      {"2 2 Mat.new^ 2 2 Mat.new^ 1 RadialAnimBlitDrawer.new^ const: d  1 3 Mat.new^ d.vels!",
       "ERROR: RadialAnimBlitDrawer.setVels: shape 1x3 want 2x2"},
      {"2 2 Mat.new^ 2 2 Mat.new^ 1 RadialAnimBlitDrawer.new^ const: d  null d.vels!",
       "ERROR: RadialAnimBlitDrawer.setVels: nil"},
      {"2 2 Mat.new^ 2 2 Mat.new^ 1 RadialAnimBlitDrawer.new^ const: d  -1 d.phaseRate!",
       "ERROR: RadialAnimBlitDrawer.phaseRate: must be > 0, got -1"},
      {"2 2 Mat2f.new^ 2 2 Mat.new^ 1 RadialAnimBlitDrawer.new^", "ERROR: type mismatch: expected *Mat, got *Mat2f"},
  });
}

TEST(BlitDrawerMembers, PictureFilesLoadAndTheirErrorsAreThrown) {
  const std::string dir = test::makeTempDir("blit-drawers");
  const std::string png = dir + "/two.png";
  // Two rows by three columns, so a mix-up of the two in saving or loading would show in the "2 3"
  // below.
  Ref<Mat2C> m = NewMat2C(2, 3);
  m->data[0] = kRed;
  // Without the file the scripts below would fail for the wrong reason, so the test stops here.
  ASSERT_TRUE(bool(savePngToFile(*mat2cPicture(m), png)));
  const std::string missing = dir + "/none.png";
  // Makes a script string literal without escaping, so the path must not contain a double quote.
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  // A depth of 1 inside catch means that only the thrown text is on the stack and the operands are
  // gone. The directory opens but cannot be read, hence "read" and not "open" in its message. In
  // the case with three paths, rot and swap build the list png, missing, 5: the missing file is
  // thrown before the Int at index 2 is reached. An Int that is reached ends the run with an
  // error.
  test::runDrawerScripts({
      {q(png) + " BlitDrawer.newFromPngFile^ const: d  d.rows $ sp d.cols $", "2 3"},
      {": load try " + q(missing) + " BlitDrawer.newFromPngFile^ catch \"caught \" $ depth $ /try ; load", "caught 1"},
      // The thrown text names the member and the file.
      {": load try " + q(missing) + " BlitDrawer.newFromPngFile^ catch $ /try ; load",
       "BlitDrawer.newFromPngFile: open " + missing + ": No such file or directory"},
      {": load try " + q(dir) + " List.new^ >xs x:.append^ xs> 1 AnimBlitDrawer.newFromPngFiles^ catch $ /try ; load",
       "AnimBlitDrawer.newFromPngFiles: read " + dir + ": Is a directory"},
      {q(png) + " " + q(png) +
           " List.new^ >xs swap x:.append^ x:.append^ xs> 4 AnimBlitDrawer.newFromPngFiles^ "
           "const: d  d.phaseCount $ sp d.phaseRate $",
       "2 4"},
      // The first picture that fails is thrown; nothing else is left.
      {": load try " + q(png) + " " + q(missing) +
           " 5 List.new^ >xs rot x:.append^ swap x:.append^ x:.append^ xs> "
           "1 AnimBlitDrawer.newFromPngFiles^ catch \"caught \" $ depth $ /try ; load",
       "caught 1"},
      {q(png) + " 5 List.new^ >xs swap x:.append^ x:.append^ xs> 1 AnimBlitDrawer.newFromPngFiles^",
       "ERROR: AnimBlitDrawer.newFromPngFiles: path 1 want String, got Int"},
      {"List.new^ 1 AnimBlitDrawer.newFromPngFiles^", "ERROR: AnimBlitDrawer.newFromPngFiles: paths empty"},
      {"null 1 AnimBlitDrawer.newFromPngFiles^", "ERROR: AnimBlitDrawer.newFromPngFiles: paths empty"},
  });
  // A device that never ends is refused at the allocation limit, in the
  // member's name.
  setScriptAllocationLimit(uint64_t(4) << 20);
  // The limit is 4 MiB, or 4194304 bytes. The refused request of 8388608 bytes is twice that, so
  // reading stops there instead of going on without end.
  test::runDrawerScripts({
      {R"(: load try "/dev/zero" BlitDrawer.newFromPngFile^ catch $ /try ; load)",
       "BlitDrawer.newFromPngFile: cannot allocate 8388608 bytes"},
      {R"(: load try "/dev/zero" List.new^ >xs x:.append^ xs> 1 AnimBlitDrawer.newFromPngFiles^ catch $ /try ; load)",
       "AnimBlitDrawer.newFromPngFiles: cannot allocate 8388608 bytes"},
  });
  // Set to 0 so that the 4 MiB limit does not carry over into later scripts.
  setScriptAllocationLimit(0);
  // The scripts below do not go through runDrawerScripts, so the drawer types are asked for here.
  test::ensureSimDrawerTypes();
  test::Script restricted(SR::FileRead);
  // This same file loads in the first case above, so the refusal comes from the FileRead bit
  // alone.
  EXPECT_EQ(restricted(q(png) + " BlitDrawer.newFromPngFile^"), "ERROR: operation not allowed");
  test::Script restricted2(SR::FileRead);
  // The empty list would give "paths empty"; the refusal shows that the bit is tested before the
  // operands.
  EXPECT_EQ(restricted2("List.new^ 1 AnimBlitDrawer.newFromPngFiles^"), "ERROR: operation not allowed");
}

}  // namespace
}  // namespace wexel
