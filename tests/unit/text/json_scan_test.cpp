#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/collections/map.h"
#include "internal/core/lib/text/json_scan.h"
#include "internal/core/session/benchmark.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using namespace test::spellings;

// The cost model that json::parse checks against the allocation limit
// must cover what the parse's containers really take, or a document could
// pass the check and still outgrow the limit; and it must stay near it, or
// documents that fit would be refused. Each case fills an outer list with
// copies of one small container the way the parse does, measures the heap
// that holds them, and compares it with the model of the same document.
TEST(JsonScanTest, CostModelCoversTheContainersAParseFills) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's allocator rounds blocks its own way, so its heap
  // figures are not the ones the programs' allocator gives.
  GTEST_SKIP() << "heap sizes differ under ThreadSanitizer";
#endif
  constexpr int kCopies = 2000;
  struct Case {
    const char* kind;
    int members;
  };
  const Case cases[] = {{"map", 0},   {"map", 1},    {"map", 3},   {"map", 4},    {"map", 5},
                        {"map", 8},   {"map", 9},    {"map", 17},  {"map", 100},  {"object", 0},
                        {"object", 1}, {"object", 9}, {"object", 100}, {"array", 0}, {"array", 1},
                        {"array", 5},  {"array", 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(format("%s of %d", c.kind, int64_t(c.members)));
    const std::string kind = c.kind;
    std::string one = kind == "array" ? "[" : "{";
    for (int j = 0; j < c.members; ++j) {
      if (j) one += ",";
      one += kind == "array" ? std::to_string(j) : "\"k" + std::to_string(j) + "\":" + std::to_string(j);
    }
    one += kind == "array" ? "]" : "}";
    std::string doc = "[";
    for (int i = 0; i < kCopies; ++i) doc += (i ? "," : "") + one;
    doc += "]";
    const uint64_t model = jsonParseCost(doc, kind == "object");

    const uint64_t before = readMemStats().heapInUse;
    auto outer = NewAnyListWithCapacity(0);
    for (int i = 0; i < kCopies; ++i) {
      Value v;
      if (kind == "map") {
        auto m = NewAnyMap();
        for (int j = 0; j < c.members; ++j) m->Put(S("k" + std::to_string(j)), I(j));
        v = Value::object(m);
      } else if (kind == "object") {
        auto o = NewDynamicObject();
        for (int j = 0; j < c.members; ++j) o->Set("k" + std::to_string(j), I(j));
        v = Value::object(o);
      } else {
        auto l = NewAnyListWithCapacity(0);
        for (int j = 0; j < c.members; ++j) l->Append(I(j));
        v = Value::object(l);
      }
      outer->Append(std::move(v));
    }
    const uint64_t held = readMemStats().heapInUse - before;
    EXPECT_GE(model, held);
    EXPECT_LE(model, held * 5 / 2);
  }
}

// The count reads tokens without decoding them: a string's escapes count
// as written, an escaped quote does not end it, and a byte no token starts
// with ends the count where the parse would refuse it.
TEST(JsonScanTest, CostCountsTokensWithoutDecoding) {
  const uint64_t list = jsonParseCost("[]");
  const uint64_t oneInt = jsonParseCost("[1]") - list;
  EXPECT_GT(list, 0u);
  EXPECT_GT(oneInt, 0u);
  // Short texts sit in their cell; a long one adds its bytes as written.
  EXPECT_EQ(jsonParseCost("[\"short\"]"), list + oneInt);
  const uint64_t longText = jsonParseCost("[\"0123456789\\\"12345\"]");
  EXPECT_GE(longText, list + oneInt + 17);
  EXPECT_EQ(jsonParseCost("[\"a\\\"],[\"]"), list + oneInt);  // one string holding "],["
  EXPECT_EQ(jsonParseCost("[1,true,null,-2.5e3]"), list + 4 * oneInt);
  EXPECT_EQ(jsonParseCost("[1,x,2,3]"), list + oneInt);  // stops at the x
  EXPECT_EQ(jsonParseCost("[\"unterminated"), list);
  // An object's keys are members, not values of their own.
  EXPECT_EQ(jsonParseCost("{\"a\":1,\"b\":2}") - jsonParseCost("{\"a\":1}"),
            jsonParseCost("{\"a\":1}") - jsonParseCost("{}"));
  EXPECT_GT(jsonParseCost("{\"a\":1}", true), jsonParseCost("{\"a\":1}"));
}

}  // namespace
}  // namespace wexel
