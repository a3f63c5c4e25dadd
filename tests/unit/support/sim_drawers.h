// The game model's drawer types, registered as the desktop program
// registers them (the terminal program, whose start-up the unit tests
// share, has none), and a stand-in entity for the blit drawers to draw:
// `TestSprite`, a raster (or null) and an anchor, made by ( pixmap point --
// sprite ); and the table runners of their script tests.
#pragma once

#include <initializer_list>
#include <string>

#include "internal/core/draw/pixmap.h"
#include "internal/core/sim/blit_drawers.h"
#include "internal/core/sim/drawer_cycler.h"
#include "internal/core/sim/drawer_effect.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/builtins.h"
#include "tests/unit/support/script_fixture.h"

namespace wexel::test {

class TestSprite final : public Object {
 public:
  static constexpr const char* kHostName = "TestSprite";
  static inline Type* languageType = nullptr;
  TestSprite(Ref<Pixmap> px, Point at) noexcept
      : Object(classIdOf<TestSprite>(), kCapTyped), pixmap(std::move(px)), at(at) {}
  Type* WexelType() const override { return languageType; }
  Ref<Pixmap> pixmap;
  Point at;
};

// The entity function in force before the stand-in's: the real entity
// type's, when this program has it.
inline SpritePlaceFn& entityPlaceBeforeTestSprite() {
  static SpritePlaceFn fn = nullptr;
  return fn;
}

inline SpritePlace testSpritePlace(const Value& v) {
  if (TestSprite* s = v.objectAs<TestSprite>()) return {s->pixmap, s->at};
  if (SpritePlaceFn before = entityPlaceBeforeTestSprite()) return before(v);
  raiseTypeMismatch("*SimEntity", v);
}

inline void nativeTestSpriteNew(RunFrame* f, const TypeObjPair&) {  // ( pixmap point -- sprite )
  Point at = popPoint(f->ds());
  Ref<Pixmap> px = popObjectOrNone<Pixmap>(f->ds());
  f->ds().Push(Value::object(makeRef<TestSprite>(std::move(px), at)));
}

// Once per process, before the first script compiles.
inline void ensureSimDrawerTypes() {
  static bool done = [] {
    ensureBuiltIns();
    TypeRegistrar* reg = GetTypeRegistrar();
    if (!reg->Get("SimDrawerCycler")) {
      registerAnimBlitDrawerType();
      registerBlitDrawerType();
      registerSimDrawerCyclerType();
      registerSimDrawerSetType();
      registerEffectDrawerType();
      registerRadialAnimBlitDrawerType();
    }
    Type* t = NewRegisteringType(TestSprite::kHostName, nullZero,
                                 MakePointerTypeCheckCoerce<TestSprite>(TestSprite::kHostName));
    t->registerNativeClassMethod("new", nativeTestSpriteNew);
    reg->RegisterCurrentType(t);
    TestSprite::languageType = t;
    ResolveBuiltInTypeRegistrations();
    entityPlaceBeforeTestSprite() = spritePlaceFn();
    setSpritePlaceFn(testSpritePlace);
    return true;
  }();
  (void)done;
}

// One script per case, each on a fresh task, so a failure in one leaves
// nothing behind.
struct ScriptCase {
  std::string text;
  std::string want;  // output, then "ERROR: <message>" when the text fails
};

inline void runDrawerScripts(std::initializer_list<ScriptCase> cases) {
  ensureSimDrawerTypes();
  for (const ScriptCase& c : cases) {
    Script run;
    EXPECT_EQ(run(c.text), c.want) << c.text;
  }
}

// Lines run one after another on one task, each result followed by "|":
// what a failed line refused stays as it was for the next.
inline std::string runDrawerLines(std::initializer_list<const char*> lines) {
  ensureSimDrawerTypes();
  Script run;
  std::string out;
  for (const char* l : lines) out += run(l) + "|";
  return out;
}

}  // namespace wexel::test
