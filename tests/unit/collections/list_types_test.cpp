/*
 * Tests the list and range types as the language sees them: registered types whose members are
 * found by name and take their operands from the data stack. Each test pushes operands with ds(),
 * runs a member with call or a class member with callClass, and pops the result. Item access by
 * index or key goes through the type's ItemsMetadata instead, which has its own checks and
 * messages. The fixture makes sure the types are registered and resolved before a test looks one
 * up.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/core/collections/atomic_list.h"
#include "internal/core/collections/byte_list.h"
#include "internal/core/lib/collections/collection_types.h"
#include "internal/core/collections/range.h"
#include "internal/core/collections/string_key_value_list.h"
#include "internal/core/collections/typed_lists.h"
#include "tests/unit/support/builtins.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"
#include "tests/unit/support/native_call.h"

namespace wexel {
namespace {

using test::I;
using test::S;

using test::faultOf;

// The built-in types plus the collections' own, resolved, once per process
// (and without registering twice once the built-in list runs them itself).
void ensureRegistered() {
  // The static's initialiser runs once per process. The built-ins go first, so that the Get checks
  // can see whether they already brought the list and range types, and resolving comes last, when
  // the types are all present.
  static bool done = [] {
    wexel::test::ensureBuiltIns();
    TypeRegistrar* reg = GetTypeRegistrar();
    if (!reg->Get("ProtoList")) registerListTypes();
    if (!reg->Get("Range")) registerRangeTypes();
    reg->ResolveRegistrations();
    return true;
  }();
  (void)done;
}

class ListTypesTest : public test::NativeCallTest {
 protected:
  // Registration comes before the base fixture's own set-up, so the types are already resolved
  // when that runs.
  void SetUp() override {
    ensureRegistered();
    NativeCallTest::SetUp();
  }
  Value newList(std::string_view typeName) { return callClass(typeName, "new"); }
};

TEST_F(ListTypesTest, RegistrationOrderParentsAndZeros) {
  // The position in this table is the expected offset from ProtoList's type index, so adding,
  // dropping or moving a registration among these sixteen fails the test. Parents come before
  // their children, as List does before AtomicList.
  const char* order[] = {"ProtoList",  "List",       "StringList", "AtomicList", "AtomicStringList", "Int8List",
                         "Int16List",  "Int32List",  "IntList",    "ByteList",   "Uint16List",       "Uint32List",
                         "UintList",   "Float32List", "FloatList", "StringKeyValueList"};
  int64_t first = type("ProtoList")->TypeIdx();
  for (int64_t i = 0; i < 16; ++i) {
    ASSERT_NE(type(order[i]), nullptr) << order[i];
    EXPECT_EQ(type(order[i])->TypeIdx(), first + i) << order[i];
  }
  EXPECT_EQ(type("List")->GetParent(), type("ProtoList"));
  EXPECT_EQ(type("AtomicList")->GetParent(), type("List"));
  EXPECT_EQ(type("AtomicStringList")->GetParent(), type("StringList"));
  EXPECT_EQ(type("ByteList")->GetParent(), type("ProtoList"));
  EXPECT_EQ(type("ProtoList")->Zero().asInt(), 0);
  // The zero of a list type is null, not an empty list.
  EXPECT_TRUE(type("List")->Zero().isNull());
  EXPECT_TRUE(type("FloatList")->Zero().isNull());

  // Lists report their registered types.
  EXPECT_EQ(NewAnyListWithLen(3)->WexelType(), type("List"));
  EXPECT_EQ(NewByteList()->WexelType(), type("ByteList"));
  // The element type alone does not say which list this is; the name passed in must lead to the
  // same registered type as NewByteList.
  EXPECT_EQ(newIntegralList<uint8_t>("ByteList", 0)->WexelType(), type("ByteList"));
  EXPECT_EQ(NewAtomicStringListWithLen(1)->WexelType(), type("AtomicStringList"));
  EXPECT_EQ(NewStringKeyValueListWithCapacity(0)->WexelType(), type("StringKeyValueList"));

  // Exact-class check-coerce: a descendant is refused too.
  Value atomic = Value::object(NewAtomicAnyListWithCapacity(0));
  EXPECT_EQ(faultOf([&] { type("List")->CheckCoerceType(atomic); }),
            "List.checkCoerceType: expected List or nil, got *AtomicList");
  EXPECT_TRUE(type("List")->CheckCoerceType(Value()).isNull());
}

TEST_F(ListTypesTest, QueueAndStackMembers) {
  for (const char* tn : {"List", "AtomicList"}) {
    SCOPED_TRACE(tn);
    Value l = newList(tn);
    // The same three values are run through the list twice: enqueue with dequeue keeps their
    // order, push with pop reverses it. Both rounds empty the list, which the faults at the end
    // rely on.
    for (int i = 1; i <= 3; ++i) {
      ds().Push(I(i));
      call(l, "enqueue");
    }
    for (int i = 1; i <= 3; ++i) {
      call(l, "dequeue");
      EXPECT_EQ(ds().Pop().asInt(), i);
    }
    for (int i = 1; i <= 3; ++i) {
      ds().Push(I(i));
      call(l, "push");
    }
    call(l, "peek");
    EXPECT_EQ(ds().Pop().asInt(), 3);
    call(l, "depth");
    EXPECT_EQ(ds().Pop().asInt(), 3);
    EXPECT_EQ(Type::PropertyByName(typeOfValue(l), "len")->GetValue(l).asInt(), 3);
    for (int i = 3; i >= 1; --i) {
      call(l, "pop");
      EXPECT_EQ(ds().Pop().asInt(), i);
    }
    EXPECT_EQ(faultOf([&] { call(l, "pop"); }), "List.Dequeue: list is empty");
    EXPECT_EQ(faultOf([&] { call(l, "peek"); }), "List.Peek: list is empty");
    // The member sort exists on these types but has no call behind it, so the failure comes from
    // invoking it and not from looking it up.
    EXPECT_EQ(faultOf([&] { call(l, "sort"); }), "MethodMetadata.invokeCall: nil call for \"sort\"");
  }
}

TEST_F(ListTypesTest, IndexOperandsAndItemAccess) {
  Value l = newList("List");
  for (int i = 0; i < 3; ++i) {
    ds().Push(I(i));
    call(l, "append");
  }
  ds().Push(S("v"));
  ds().Push(I(3));
  call(l, "insertAt");  // index == length appends
  ds().Push(S("v"));
  ds().Push(I(9));
  EXPECT_EQ(faultOf([&] { call(l, "insertAt"); }), "List: index 9 out of range for len 4");
  // Empties the stack so that the count of 2 checked below covers just the two values pushed next.
  ds().Clear();
  ds().Push(S("kept"));
  ds().Push(Value::uinteger(1));
  EXPECT_EQ(faultOf([&] { call(l, "insertAt"); }), "List: expected Int index, got Uint");
  ASSERT_EQ(ds().Len(), 2);  // a refused index stays on the stack, and the value under it
  // Drops the refused Uint index to show that the value beneath it was not touched.
  ds().Drop();
  EXPECT_EQ(ds().Pop().asString(), "kept");
  ds().Push(I(4));
  EXPECT_EQ(faultOf([&] { call(l, "deleteAt"); }), "List.DeleteAt: index 4 out of range for len 4");

  ItemsMetadata* im = typeOfValue(l)->GetItemsMetadata();
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(faultOf([&] { im->GetByOrdinal(l, I(-1)); }), "List: index -1 out of range for len 4");
  // The same wrong index kind gives another message here than in insertAt, because item access
  // does its own operand check.
  EXPECT_EQ(faultOf([&] { im->GetByOrdinal(l, Value::uinteger(0)); }), "type mismatch: expected Int, got Uint");
  im->SetByOrdinal(l, I(0), Value());  // a List stores anything, null too
  EXPECT_TRUE(im->GetByOrdinal(l, I(0)).isNull());

  // The list now holds null, 1, 2 and "v". Int 1 is found and later deleted, while Uint 1 does not
  // match, since kinds must agree.
  ds().Push(I(1));
  call(l, "hasItem");
  EXPECT_TRUE(ds().Pop().asBool());
  ds().Push(Value::uinteger(1));
  call(l, "hasItem");
  EXPECT_FALSE(ds().Pop().asBool());
  ds().Push(I(1));
  call(l, "deleteItem");
  EXPECT_TRUE(ds().Pop().asBool());
  call(l, "clear");
  call(l, "depth");
  EXPECT_EQ(ds().Pop().asInt(), 0);
}

TEST_F(ListTypesTest, TypedEntryChecksDifferByWord) {
  // One bad value for a list type, with the two messages it must give depending on the way it
  // enters the list.
  struct Case {
    const char* type;
    Value v;
    const char* viaStore;   // !(): the item type's check
    const char* viaAppend;  // append: the list's own conversion
  };
  const Case cases[] = {
      {"IntList", Value::floating(1.5), "Int.checkCoerceType: value Float is not integral",
       "MakeNumericListCoerceSetFn: expected integral, got Float"},
      {"StringList", I(1), "String.checkCoerceType: value Int is not String",
       "StringList.setCoerceFromAnyFn: expected string, got Int"},
      {"FloatList", S("x"), "Float.checkCoerceType: value String is not numeric",
       "MakeRealListCoerceSetFn: expected a number, got String"},
      {"AtomicStringList", I(1), "String.checkCoerceType: value Int is not String",
       "StringList.setCoerceFromAnyFn: expected string, got Int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // This is the length operand for newWithLen. One element must exist, or the store at index 0
    // would fail on its range instead of its type.
    ds().Push(I(1));
    Value l = callClass(c.type, "newWithLen");
    ItemsMetadata* im = typeOfValue(l)->GetItemsMetadata();
    EXPECT_EQ(faultOf([&] { im->SetByOrdinal(l, I(0), c.v); }), c.viaStore);
    ds().Push(c.v);
    EXPECT_EQ(faultOf([&] { call(l, "append"); }), c.viaAppend);
    call(l, "depth");
    EXPECT_EQ(ds().Pop().asInt(), 1);  // unchanged by either failure
  }

  // The Uint 300 stored with !() into an Int8List gives 44, as append does.
  Value i8 = newList("Int8List");
  ds().Push(I(0));
  call(i8, "append");
  // Narrowing keeps the low 8 bits: 300 - 256 = 44. The store replaces the 0 and the append adds a
  // second item, so both pops must give 44.
  typeOfValue(i8)->GetItemsMetadata()->SetByOrdinal(i8, I(0), Value::uinteger(300));
  ds().Push(Value::uinteger(300));
  call(i8, "append");
  call(i8, "pop");
  EXPECT_EQ(ds().Pop().asInt(), 44);
  call(i8, "pop");
  EXPECT_EQ(ds().Pop().asInt(), 44);

  // sort on an ordered list sorts; asString exists on ByteList only.
  Value sl = newList("StringList");
  for (const char* x : {"b", "a", "B", "ab"}) {
    ds().Push(S(x));
    call(sl, "append");
  }
  call(sl, "sort");
  // Strings sort by byte, capitals before small letters, and a prefix sorts before the longer
  // string, so "a" precedes "ab".
  EXPECT_EQ(sl.objectAs<StringList>()->items(), (std::vector<std::string>{"B", "a", "ab", "b"}));
  Value bl = newList("ByteList");
  // 104 and 105 are the character codes of "h" and "i".
  for (int b : {104, 105}) {
    ds().Push(I(b));
    call(bl, "append");
  }
  call(bl, "asString");
  EXPECT_EQ(ds().Pop().asString(), "hi");
  EXPECT_FALSE(type("IntList")->HasMethod("asString"));
  // A member refuses a receiver of another list type.
  EXPECT_EQ(faultOf([&] { Type::MethodByName(type("StringList"), "clear")->invokeCall(&frame, {bl, type("StringList")}); }),
            "type mismatch: expected *StringList, got *ByteList");
}

TEST_F(ListTypesTest, ClassMembers) {
  // Class members are looked up on the type's own type, reached through WexelType(), and are read
  // with null as the receiver.
  Value e = Type::PropertyByName(type("List")->WexelType(), "empty")->GetValue(Value());
  ASSERT_NE(e.objectAs<AnyList>(), nullptr);
  EXPECT_EQ(e.objectAs<AnyList>()->Len(), 0);
  EXPECT_EQ(e.objectAs<AnyList>(), GetEmptyAnyList());
  EXPECT_EQ(newList("List").objectAs<AnyList>()->Len(), 0);

  struct Case {
    const char* type;
    int64_t n;
    const char* fault;
  };
  // The byte counts are the length times the element size: 2^60 * 8 = 2^63 for IntList, 2^60 * 16
  // = 2^64 for List, and 2^40 * 32 = 2^45 for StringList. The first is already past INT64_MAX and
  // the second past 64 bits, so the check cannot rely on plain 64-bit multiplication.
  const Case cases[] = {
      {"List", -1, "List.NewAnyListWithLen: length must be >= 0"},
      {"StringList", -1, "StringList.NewStringListWithLen: length must be >= 0"},
      {"FloatList", -1, "FloatList: length must be >= 0"},
      {"AtomicList", -1, "AtomicList.NewAtomicAnyListWithLen: length must be >= 0"},
      {"StringKeyValueList", -1, "StringKeyValueList.NewStringKeyValueListWithLen: length must be >= 0"},
      // Counts beyond the shared allocation limit, the byte count worked out
      // past 64 bits where it overflows.
      {"IntList", int64_t(1) << 60, "IntList: cannot allocate 9223372036854775808 bytes"},
      {"List", int64_t(1) << 60, "List.NewAnyListWithLen: cannot allocate 18446744073709551616 bytes"},
      {"Int8List", INT64_MAX, "Int8List: cannot allocate 9223372036854775807 bytes"},
      {"StringList", int64_t(1) << 40, "StringList.NewStringListWithLen: cannot allocate 35184372088832 bytes"},
      {"AtomicList", int64_t(1) << 40, "AtomicList.NewAtomicAnyListWithLen: cannot allocate 17592186044416 bytes"},
  };
  for (const Case& c : cases) {
    ds().Push(I(c.n));
    EXPECT_EQ(faultOf([&] { callClass(c.type, "newWithLen"); }), c.fault);
  }
  ds().Push(I(-1));
  EXPECT_EQ(faultOf([&] { callClass("Int8List", "newWithCapacity"); }), "Int8List: capacity must be >= 0");
  // Text that looks like a number is not converted; the length must be an Int.
  ds().Push(S("2"));
  EXPECT_EQ(faultOf([&] { callClass("List", "newWithLen"); }), "type mismatch: expected Int, got String");
  ds().Push(I(2));
  Value two = callClass("List", "newWithLen");
  EXPECT_EQ(two.objectAs<AnyList>()->Len(), 2);
  EXPECT_TRUE(two.objectAs<AnyList>()->At(1).isNull());
}

TEST_F(ListTypesTest, StringKeyValueListMembers) {
  Value l = newList("StringKeyValueList");
  ItemsMetadata* im = typeOfValue(l)->GetItemsMetadata();
  // The value is pushed first and the name last, on top. Adding "a" twice keeps both entries,
  // because names need not be unique.
  for (const char* v : {"1", "2"}) {
    ds().Push(S(v));
    ds().Push(S("a"));
    call(l, "add");
  }
  EXPECT_EQ(im->GetByKey(l, S("a")).asString(), "1");
  // Both reading and writing by key act on the first entry with that name, so "1" becomes "3" and
  // the second entry keeps "2".
  im->SetByKey(l, S("a"), S("3"));
  EXPECT_EQ(l.objectAs<StringKeyValueList>()->At(0).Val, "3");
  EXPECT_EQ(l.objectAs<StringKeyValueList>()->At(1).Val, "2");
  // Names are matched with case, so "A" does not find "a".
  EXPECT_EQ(faultOf([&] { im->GetByKey(l, S("A")); }), "StringKeyValueList.Get: key \"A\" not found");
  EXPECT_EQ(faultOf([&] { im->SetByKey(l, S("a"), I(1)); }), "String.checkCoerceType: value Int is not String");
  EXPECT_FALSE(im->HasByKey(l, S("b")));
  // The member checks that two operands are there before it pops, so a lone value survives the
  // failure.
  ds().Push(S("only one"));
  EXPECT_EQ(faultOf([&] { call(l, "add"); }), "StringKeyValueList.add: need value and name on DS");
  EXPECT_EQ(ds().Len(), 1);  // nothing popped
  EXPECT_FALSE(typeOfValue(l)->HasProperty("len"));
  EXPECT_EQ(faultOf([&] { call(l, "sort"); }), "MethodMetadata.invokeCall: nil call for \"sort\"");
}

TEST_F(ListTypesTest, RangeTypes) {
  // The start is pushed first and the end last, on top.
  ds().Push(I(1));
  ds().Push(I(3));
  Value r = callClass("Range", "new");
  EXPECT_EQ(typeOfValue(r), type("Range"));
  EXPECT_EQ(Type::PropertyByName(type("Range"), "end")->GetValue(r).asInt(), 3);
  // With an end of 3 the start may be at most 4, which stands for an empty range; 5 is refused.
  ds().Push(I(5));
  ds().Push(I(3));
  EXPECT_EQ(faultOf([&] { callClass("Range", "new"); }),
            "range is invalid: requires beg <= end (or empty beg == end+1)");
  // The operands are start, end and step, in that order, here all Uint; the step is read back as a
  // Uint too.
  ds().Push(Value::uinteger(0));
  ds().Push(Value::uinteger(4));
  ds().Push(Value::uinteger(2));
  Value rb = callClass("RangeBy", "new");
  EXPECT_EQ(typeOfValue(rb), type("RangeBy"));
  EXPECT_EQ(Type::PropertyByName(type("RangeBy"), "by")->GetValue(rb).asUint(), 2u);
  // The check wants the exact type, so a RangeBy is not accepted where a Range is expected.
  EXPECT_EQ(faultOf([&] { type("Range")->CheckCoerceType(rb); }),
            "Range.checkCoerceType: expected Range or nil, got *RangeBy");
}

}  // namespace
}  // namespace wexel
