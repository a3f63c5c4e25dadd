/*
 * Exercises the functions that accept or refuse a value by its host class, and the ones that
 * supply a host type's zero value. Three small object classes serve as subjects, Spot being the
 * one marked as a value box. The first test runs a table of inputs through three built checks and
 * compares fault text, or kind and bits where the input is accepted.
 */
#include <gtest/gtest.h>

#include "internal/core/value/check_coerce.h"
#include "tests/unit/support/type_fixtures.h"

namespace wexel {
namespace {

using testing::faultOf;

class Shelf final : public Object {
 public:
  static constexpr const char* kHostName = "Shelf";
  Shelf() : Object(classIdOf<Shelf>(), 0) {}
};
// A second class standing in for a "descendant" in the language hierarchy:
// host identity is exact, so it never passes Shelf's check.
class BookShelf final : public Object {
 public:
  static constexpr const char* kHostName = "BookShelf";
  BookShelf() : Object(classIdOf<BookShelf>(), 0) {}
};
// A value box is named without a star in fault text ("got Spot"), while a plain object such as
// BookShelf shows as "*BookShelf".
class Spot final : public Object {
 public:
  static constexpr const char* kHostName = "Spot";
  static constexpr bool kValueBox = true;
  Spot() : Object(classIdOf<Spot>(), kCapValueBox) {}
  double X = 0, Y = 0;
};

TEST(CheckCoerceTest, ExactHostClassOrNull) {
  CheckCoerceFn shelf = MakePointerTypeCheckCoerce<Shelf>("Shelf");
  // The string argument only supplies the name used in the fault text. The class tested is still
  // Shelf, so a Spot is refused with a message about DynamicType.
  CheckCoerceFn dyn = MakePointerTypeCheckCoerce<Shelf>("DynamicType");
  CheckCoerceFn spot = MakeHostTypeCheckCoerce<Spot>("Spot");
  Value s = Value::object(makeRef<Shelf>());
  Value p = Value::object(makeRef<Spot>());
  struct Case {
    // Points at the local check functions above, which must outlive the table.
    const CheckCoerceFn* fn;
    Value in;
    const char* fault;  // null: accepted unchanged
  };
  const Case cases[] = {
      {&shelf, Value(), nullptr},
      {&shelf, s, nullptr},
      {&shelf, Value::object(makeRef<BookShelf>()), "Shelf.checkCoerceType: expected Shelf or nil, got *BookShelf"},
      {&shelf, Value::integer(1), "Shelf.checkCoerceType: expected Shelf or nil, got Int"},
      {&dyn, p, "DynamicType.checkCoerceType: expected DynamicType or nil, got Spot"},
      {&spot, p, nullptr},
      {&spot, Value(), nullptr},
      {&spot, Value::string("round"), "Spot.checkCoerceType: expected Spot or nil, got String"},
  };
  for (const Case& c : cases) {
    if (c.fault) {
      EXPECT_EQ(faultOf([&] { (*c.fn)(c.in); }), c.fault);
    } else {
      Value out = (*c.fn)(c.in);
      EXPECT_EQ(out.kind(), c.in.kind());
      EXPECT_EQ(out.bits(), c.in.bits());  // the same reference, not a copy
    }
  }
}

TEST(CheckCoerceTest, ZeroFunctions) {
  EXPECT_TRUE(isNullZero(MakeHostTypeZero<Shelf>()));
  // A value-box type gets a zero function that makes a new object per call, where Shelf gets the
  // null one.
  ZeroFn z = MakeHostTypeZero<Spot>();
  EXPECT_FALSE(isNullZero(z));
  Value a = z(), b = z();
  ASSERT_NE(a.objectAs<Spot>(), nullptr);
  EXPECT_EQ(a.objectAs<Spot>()->X, 0);
  EXPECT_NE(a.asObject(), b.asObject());  // two independent zero values
  EXPECT_TRUE(nullZero().isNull());
}

}  // namespace
}  // namespace wexel
