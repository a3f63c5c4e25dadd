// A small host type with every kind of member, for the dispatch tests:
// items by ordinal, by key (with a key test) and by two indexes; a
// read-write, a read-only and a restricted property; a property and a
// method sharing a name; a method; a class property and a class method.
// Companion types: `Box` (key items without a key test) and `Vec1`/`Vec5`
// (multi-index arity 1 and 5).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/unit/support/builtins.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel::testing {

class Grid final : public Object {
 public:
  static constexpr const char* kHostName = "Grid";
  static inline Type* type = nullptr;
  static inline Value classCount = Value::integer(0);
  Grid() : Object(classIdOf<Grid>(), kCapTyped) {}
  Type* WexelType() const override { return type; }

  std::vector<Value> items{Value::integer(10), Value::integer(11), Value::integer(12)};
  std::map<std::string, Value> keys;
  Value cells[3][3];
  Value w = Value::integer(0);
};

// Host objects that only report their type.
template <int Tag>
class Typed final : public Object {
 public:
  static constexpr const char* kHostName = Tag == 0 ? "Box" : Tag == 1 ? "Vec1" : "Vec5";
  static inline Type* type = nullptr;
  Typed() : Object(classIdOf<Typed>(), kCapTyped) {}
  Type* WexelType() const override { return type; }
  Value last;  // what the last store wrote
};
using Box = Typed<0>;
using Vec1 = Typed<1>;
using Vec5 = Typed<2>;

constexpr uint32_t kSecretBit = 0x4;

inline Grid* gridOf(const Value& v) { return v.objectAs<Grid>(); }

inline int64_t ordinal(const Value& idx, int64_t len) {
  if (!idx.isInt()) raiseTypeMismatch("Int", idx);
  if (idx.asInt() < 0 || idx.asInt() >= len) raiseIndexOutOfRange(idx.asInt(), len);
  return idx.asInt();
}

inline Type* newTestType(const char* name) {
  static TypeRegistrar* reg = new TypeRegistrar(nullptr);
  Type* t = NewRegisteringType(name, [] { return Value::null(); }, [](const Value& v) { return v; });
  t->registrar = reg;
  return t;
}

// Registers the test types once.
inline void registerGridTypes() {
  static bool done = [] {
    wexel::test::ensureBuiltIns();
    Type* t = newTestType("Grid");
    Grid::type = t;
    t->registerItemsData(
        "Any", [](const Value& o, const Value& i) { return gridOf(o)->items[size_t(ordinal(i, 3))]; },
        [](const Value& o, const Value& i, const Value& v) { gridOf(o)->items[size_t(ordinal(i, 3))] = v; },
        [](const Value& o, const Value& k) {
          auto& m = gridOf(o)->keys;
          auto it = m.find(std::string(k.asString()));
          return it == m.end() ? Value::null() : it->second;
        },
        [](const Value& o, const Value& k, const Value& v) { gridOf(o)->keys[std::string(k.asString())] = v; },
        [](const Value& o, const Value& k) { return gridOf(o)->keys.count(std::string(k.asString())) > 0; },
        [](const Value& o, const std::vector<Value>& ix) {
          return gridOf(o)->cells[ordinal(ix[0], 3)][ordinal(ix[1], 3)];
        },
        [](const Value& o, const Value& v, const std::vector<Value>& ix) {
          gridOf(o)->cells[ordinal(ix[0], 3)][ordinal(ix[1], 3)] = v;
        },
        2);
    t->registerProperty(
        "w", "Int", [](const Value& o) { return gridOf(o)->w; },
        [](const Value& o, const Value& v) { gridOf(o)->w = v; });
    t->registerProperty("ro", "Int", [](const Value&) { return Value::integer(7); });
    t->registerProperty(
        "secret", "Int", [](const Value&) { return Value::integer(42); },
        [](const Value&, const Value&) {}, kSecretBit);
    t->registerProperty(
        "twin", "Int", [](const Value&) { return Value::integer(1); }, [](const Value&, const Value&) {});
    // A method of the same name lives on the parent (one type refuses both).
    Type* base = newTestType("GridBase");
    base->registerNativeMethod("twin", [](RunFrame*, const TypeObjPair&) {});
    t->SetParent(base);
    // bump ( n -- w ): adds n to w and pushes the new w.
    t->registerNativeMethod("bump", [](RunFrame* f, const TypeObjPair& p) {
      Value n = f->ds().Pop();
      Grid* g = gridOf(p.Obj);
      g->w = Value::integer(g->w.asInt() + n.asInt());
      f->ds().Push(g->w);
    });
    t->registerClassProperty(
        "count", "Int", [](const Value&) { return Grid::classCount; },
        [](const Value&, const Value& v) { Grid::classCount = v; });
    t->registerClassProperty("version", "Int", [](const Value&) { return Value::integer(3); });
    t->registerNativeClassMethod("make", [](RunFrame* f, const TypeObjPair&) {
      f->ds().Push(Value::object(makeRef<Grid>()));
    });

    Type* box = newTestType("Box");
    Box::type = box;
    box->registerItemsData(
        "Any", nullptr, nullptr, [](const Value&, const Value& k) { return k; }, nullptr, nullptr);

    Type* v1 = newTestType("Vec1");
    Vec1::type = v1;
    v1->registerItemsData(
        "Any", nullptr, nullptr, nullptr, nullptr, nullptr,
        [](const Value&, const std::vector<Value>& ix) { return ix[0]; },
        [](const Value& o, const Value& v, const std::vector<Value>&) { o.objectAs<Vec1>()->last = v; }, 1);

    Type* v5 = newTestType("Vec5");
    Vec5::type = v5;
    v5->registerItemsData(
        "Any", nullptr, nullptr, nullptr, nullptr, nullptr,
        [](const Value&, const std::vector<Value>&) { return Value::null(); }, nullptr, 5);
    return true;
  }();
  (void)done;
}

}  // namespace wexel::testing
