/*
 * Pins down what a Value stores in itself, when it holds a counted reference, and how values
 * compare and hash as keys. Two object classes serve as samples: one counts its destructions and
 * is compared by identity, the other is a value box compared by content. The last test covers the
 * two ways NewTypeObjPair fails on an object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "internal/core/value/error.h"

#include "internal/core/value/interfaces.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/type_obj_pair.h"
#include "internal/core/value/value.h"
#include "internal/core/value/value_key.h"

namespace wexel {
namespace {

// The counter is static and outlives a test, so a test that reads it sets it to zero first.
class Probe final : public Object {
 public:
  static constexpr const char* kHostName = "Probe";
  static inline int destroyed = 0;
  Probe() : Object(classIdOf<Probe>(), 0) {}
  ~Probe() override { ++destroyed; }
};

struct PointBox final : public Object {
  static constexpr const char* kHostName = "PointBox";
  static constexpr bool kValueBox = true;
  PointBox(int x, int y) : Object(classIdOf<PointBox>(), kCapValueBox), x(x), y(y) {}
  // The cast is unchecked: the caller must already know that o is a PointBox.
  bool boxEquals(const Object& o) const noexcept override {
    auto& p = static_cast<const PointBox&>(o);
    return p.x == x && p.y == y;
  }
  // Has to agree with boxEquals, so it uses the same two fields. (1, 2) gives 1 * 31 + 2 = 33 and
  // (2, 1) gives 63.
  size_t boxHash() const noexcept override { return size_t(x) * 31 + size_t(y); }
  int x, y;
};

TEST(ValueCell, ScalarsRoundTripAndCopyWithoutCounting) {
  Value i = Value::integer(-42), u = Value::uinteger(~0ull), f = Value::floating(2.5),
        b = Value::boolean(true), n;
  EXPECT_EQ(i.asInt(), -42);
  EXPECT_EQ(u.asUint(), ~0ull);
  EXPECT_EQ(f.asFloat(), 2.5);
  EXPECT_TRUE(b.asBool());
  EXPECT_TRUE(n.isNull());
  for (const Value* v : {&i, &u, &f, &b, &n}) EXPECT_FALSE(v->counted());
  Value c = i;
  EXPECT_EQ(c.kind(), Kind::Int);
  EXPECT_EQ(c.asInt(), -42);
}

// Fourteen bytes fit into the Value itself; a fifteenth moves the text to a counted block that
// copies share.
TEST(ValueCell, ShortStringsInlineLongStringsShared) {
  Value s14 = Value::string("abcdefghijklmn");
  EXPECT_FALSE(s14.counted());
  EXPECT_EQ(s14.asString(), "abcdefghijklmn");
  Value s15 = Value::string("abcdefghijklmno");
  EXPECT_TRUE(s15.counted());
  Value copy = s15;
  EXPECT_EQ(copy.asString().data(), s15.asString().data());  // one block, shared
  Value empty = Value::string("");
  EXPECT_TRUE(empty.isString());
  EXPECT_EQ(empty.asString(), "");
  // The length is given because a plain C string would end at the NUL; the byte after it must
  // survive as well.
  std::string withNul("a\0b", 3);
  EXPECT_EQ(Value::string(withNul).asString(), withNul);
}

TEST(ValueCell, ObjectsAreCountedImmortalsAreNot) {
  Probe::destroyed = 0;
  {
    Value a = Value::object(makeRef<Probe>());
    EXPECT_EQ(a.asObject()->refCount(), 1);
    Value b = a;
    EXPECT_EQ(a.asObject()->refCount(), 2);
    // The move passes b's reference on to c, so the count stays 2, now held by a and c. Both end
    // with the scope, which destroys the object once.
    Value c = std::move(b);
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(a.asObject()->refCount(), 2);
  }
  EXPECT_EQ(Probe::destroyed, 1);
  static Probe* forever = makeImmortal<Probe>();  // reachable, as registries keep them
  Value v = Value::object(forever);
  EXPECT_FALSE(v.counted());
  Value w = v;
  // Two Values refer to the immortal and its count is still 0: copying does not touch it.
  EXPECT_EQ(forever->refCount(), 0);
  EXPECT_EQ(Value::object(static_cast<Object*>(nullptr)).kind(), Kind::Null);
}

TEST(ValueKey, KindsNeverMix) {
  Value i3 = Value::integer(3), u3 = Value::uinteger(3), f3 = Value::floating(3.0);
  EXPECT_FALSE(valueKeyEquals(i3, u3));
  EXPECT_FALSE(valueKeyEquals(i3, f3));
  EXPECT_FALSE(valueKeyEquals(u3, f3));
  EXPECT_TRUE(valueKeyEquals(i3, Value::integer(3)));
  EXPECT_NE(valueKeyHash(i3), valueKeyHash(u3));
}

// The two zeros differ in their bits but are equal keys, so they must hash alike. NaN does not
// even equal itself.
TEST(ValueKey, FloatsFollowIeee) {
  Value pz = Value::floating(0.0), nz = Value::floating(-0.0);
  EXPECT_TRUE(valueKeyEquals(pz, nz));
  EXPECT_EQ(valueKeyHash(pz), valueKeyHash(nz));
  Value nan = Value::floating(std::nan(""));
  EXPECT_FALSE(valueKeyEquals(nan, nan));
}

TEST(ValueKey, StringsByBytesBoxesByContentObjectsByIdentity) {
  Value a = Value::string("a long string past the inline limit");
  // Built from a separate std::string, so equality has to come from the bytes and not from a
  // shared block.
  Value b = Value::string(std::string("a long string past the inline limit"));
  EXPECT_TRUE(valueKeyEquals(a, b));
  EXPECT_EQ(valueKeyHash(a), valueKeyHash(b));
  EXPECT_FALSE(valueKeyEquals(Value::string("ab"), Value::string("abc")));

  Value p1 = Value::object(makeRef<PointBox>(1, 2)), p2 = Value::object(makeRef<PointBox>(1, 2));
  EXPECT_TRUE(valueKeyEquals(p1, p2));
  EXPECT_EQ(valueKeyHash(p1), valueKeyHash(p2));
  EXPECT_FALSE(valueKeyEquals(p1, Value::object(makeRef<PointBox>(2, 1))));

  Value o1 = Value::object(makeRef<Probe>()), o2 = Value::object(makeRef<Probe>());
  EXPECT_FALSE(valueKeyEquals(o1, o2));
  EXPECT_TRUE(valueKeyEquals(o1, Value(o1)));
}

// FAIL returns from the test at once, so a lookup that raises no fault cannot pass unnoticed.
TEST(TypeLookup, FailuresForUntypedAndTypeless) {
  Value plain = Value::object(makeRef<Probe>());
  try {
    (void)NewTypeObjPair(plain);
    FAIL();
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "NewTypeObjPair: object is not typed");
  }
  Value kv = Value::object(makeRef<KeyValue>(Value(), Value()));  // Typed, type not registered
  try {
    (void)NewTypeObjPair(kv);
    FAIL();
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "NewTypeObjPair: object has no type");
  }
}

}  // namespace
}  // namespace wexel
