/*
 * Checks how tables turn cells into text, compare and sort them, and find a column's value in a
 * row. Small tables are built from dynamic objects, column names or types, filled with rows, then
 * read through CellAt or CellAsString. Depending on the table's source and its first row, a cell
 * is found by position or by property name. Appending accepts rows of unsuitable kinds, so the
 * refusals show up at the later read or sort. The sort tests follow rows by an origin number
 * stored beside the sorted value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/unit/support/builtins.h"
#include "internal/core/lib/collections/table.h"
#include "internal/core/value/civil.h"
#include "internal/core/text/datetime.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/engine/object_typed.h"
#include "tests/unit/support/compiler_fixture.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"

namespace wexel::testing {
namespace {

using test::faultOf;
using namespace test::spellings;

// Looks a type up by name in the shared registrar.
Type* G(const char* name) { return GetTypeRegistrar()->Get(name); }

// A table over one-field DynamicObject rows "v", read by position.
Ref<Table> columnTable(std::initializer_list<Value> cells) {
  Ref<DynamicObject> proto = NewDynamicObject();
  // The order of these two Set calls fixes the columns: "v" becomes 0, the one sorted on, and "n"
  // becomes 1, the one order() reads.
  proto->Set("v", Value::null());
  proto->Set("n", Value::null());
  Ref<Table> t = NewTableFromDynamicObject(proto.get());
  int64_t n = 0;
  for (const Value& c : cells) {
    Ref<DynamicObject> row = NewDynamicObject();
    row->Set("v", c);
    // Numbers the rows as they are added, so a sorted table shows where each row started.
    row->Set("n", I(n++));
    t->Append(Value::object(row));
  }
  return t;
}

// The "n" column in row order: where each row came from.
std::string order(const Table& t) {
  std::string s;
  // The numbers are joined without a separator, so the result is unambiguous only for tables of at
  // most ten rows.
  for (int64_t r = 0; r < t.Len(); ++r) s += t.CellAsString(r, 1);
  return s;
}

TEST(TableCells, FormatAnyAsString) {
  wexel::test::ensureBuiltIns();
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value::null(), ""},
      {I(-42), "-42"},
      {Value::uinteger(7), "7"},
      {B(true), "true"},
      {S("text"), "text"},
      {F(0.5), "0.5"},
      {F(1e6), "1e+06"},
      {F(123456.0), "123456"},
      {F(0.0001), "0.0001"},
      {F(2.5e-7), "2.5e-07"},
      {F(0.1 + 0.2), "0.30000000000000004"},
      {F(std::numeric_limits<double>::infinity()), "+Inf"},
      {F(-std::numeric_limits<double>::infinity()), "-Inf"},
      {F(std::nan("")), "NaN"},
      {dateTimeFromCivil(2026, 1, 2, 3, 4, 5, 0, utcZone()), "2026-01-02T03:04:05Z"},
      {dateTimeFromCivil(2024, 1, 2, 3, 4, 5, 678000000, utcZone()), "2024-01-02T03:04:05Z"},
      {dateTimeFromCivil(2024, 1, 2, 5, 4, 5, 0, fixedZone("EET", 7200)), "2024-01-02T05:04:05+02:00"},
  };
  // Floats switch to an exponent by size: 123456 stays plain while 1e6 becomes 1e+06. Dates drop
  // fractions of a second, so 5.678 seconds prints as 05, and keep their own offset, with Z for
  // UTC.
  for (const Case& c : cases) EXPECT_EQ(FormatAnyAsString(c.v), c.want) << c.want;
}

TEST(TableCells, CompareRulesAndRefusals) {
  const double nan = std::nan("");
  // NaN ranks below other floats and equal to itself. Plain < would call it equal to everything,
  // which is no consistent order to sort by.
  EXPECT_EQ(compareTableCells(F(nan), F(1.0)), -1);
  EXPECT_EQ(compareTableCells(F(1.0), F(nan)), 1);
  EXPECT_EQ(compareTableCells(F(nan), F(nan)), 0);
  EXPECT_EQ(compareTableCells(F(0.0), F(-0.0)), 0);
  // Uint cells must be compared unsigned; read as signed, the largest value would be -1 and sort
  // below 1.
  EXPECT_EQ(compareTableCells(Value::uinteger(~0ull), Value::uinteger(1)), 1);
  EXPECT_EQ(compareTableCells(S("\xC3\xA9"), S("z")), 1);  // byte-wise, unsigned
  EXPECT_EQ(compareTableCells(B(false), B(true)), -1);
  // The same instant in two zones is equal.
  EXPECT_EQ(compareTableCells(dateTimeFromCivil(2024, 1, 2, 5, 0, 0, 0, fixedZone("EET", 7200)),
                              dateTimeFromCivil(2024, 1, 2, 3, 0, 0, 0, utcZone())),
            0);
  EXPECT_EQ(faultOf([] { compareTableCells(I(1), S("a")); }), "Table.SortByOrd: cell type mismatch Int vs String");
  EXPECT_EQ(faultOf([] { compareTableCells(I(1), Value::null()); }), "Table.SortByOrd: cell type mismatch Int vs <nil>");
  // With null on the left the cell type itself is refused; with null on the right, as above, it
  // counts as a mismatch with the left type.
  EXPECT_EQ(faultOf([] { compareTableCells(Value::null(), I(1)); }), "Table.SortByOrd: unsupported cell type <nil>");
}

TEST(TableSort, FloatsBoolsAndStability) {
  wexel::test::ensureBuiltIns();
  const double nan = std::nan("");
  Ref<Table> t = columnTable({F(2.0), F(nan), F(1.0)});
  t->SortByOrd(0, false);
  // The cells are 2, NaN, 1 in rows 0, 1, 2. Ascending gives NaN, 1, 2, which is rows 1, 2, 0.
  EXPECT_EQ(order(*t), "120");
  t->SortByOrd(0, true);
  EXPECT_EQ(order(*t), "021");

  Ref<Table> b = columnTable({B(true), B(false), B(true), B(false)});
  b->SortByOrd(0, false);
  // The false cells come from rows 1 and 3 and the true ones from 0 and 2. Each pair keeps its
  // earlier order, so the sort is stable.
  EXPECT_EQ(order(*b), "1302");
  b->SortByName("v", true);
  // Descending starts from 1302 and moves the true rows first, still as 0 before 2. Reversing an
  // ascending result would give 2031 instead.
  EXPECT_EQ(order(*b), "0213");
  EXPECT_EQ(faultOf([&] { b->SortByOrd(2, false); }), "Table.SortByOrd: column 2 out of range [0,2)");
  EXPECT_EQ(faultOf([&] { b->SortByName("w", false); }), "Table.SortByName: column \"w\" not found");
}

TEST(TableSort, FailurePartWayLosesNoRow) {
  wexel::test::ensureBuiltIns();
  Ref<Table> t = columnTable({I(5), I(3), I(9), S("x"), I(1), I(4), I(8), I(2)});
  std::vector<Value> before = t->Rows()->items();
  // Only the start of the message is checked, because which cell meets "x" first, and on which
  // side, depends on the order of comparisons.
  EXPECT_EQ(faultOf([&] { t->SortByOrd(0, false); }).rfind("Table.SortByOrd: cell type mismatch", 0), 0u);
  std::vector<Value> after = t->Rows()->items();
  ASSERT_EQ(after.size(), before.size());
  // Rows are compared as objects at the same index, so a failed sort must leave the order as it
  // was, not merely keep the same set of rows.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].asObject(), before[i].asObject()) << i;

  // A table without rows sorts, whatever its readers would say of a row.
  Ref<Table> empty = NewTableFromColumnNames(NewStringListFromSlice({"a", "b"}));
  empty->SortByOrd(1, false);
  EXPECT_EQ(faultOf([&] { empty->CellAt(0, 0); }), "Table.CellAt: row 0 out of range [0,0)");
}

TEST(TableRead, ColumnNamesTablesReadByPositionOrByName) {
  Machine m;
  // Defines a record type with the Int fields x and y, added in that order; the positional reads
  // below count on x at 0 and y at 1.
  Ref<DynamicObject> def = NewTypeDef();
  def->Set("name", S("P"));
  def->Get("fields").objectAs<DynamicObject>()->Set("x", Value::object(G("Int")));
  def->Get("fields").objectAs<DynamicObject>()->Set("y", Value::object(G("Int")));
  Type* p = CreateTypeFromDef(m.dc, def.get());
  Ref<TypedObject> row = MakeNewTypedObject(p);
  row->SetFieldByName("x", I(1));
  row->SetFieldByName("y", I(2));

  // Record rows have an @() accessor: read by position, whatever the names.
  Ref<Table> t = NewTableFromColumnNames(NewStringListFromSlice({"y", "zzz"}));
  t->Append(Value::object(row));
  // The column is named "y" but holds x's value 1, because position decides and the name is only a
  // label.
  EXPECT_EQ(t->CellAsString(0, 0), "1");
  EXPECT_EQ(t->CellAsString(0, 1), "2");
  EXPECT_EQ(faultOf([&] { t->CellAt(0, 2); }), "Table.CellAt: col 2 out of range [0,2)");

  // A first row without @() makes every row read by name.
  Ref<Table> named = NewTableFromColumnNames(NewStringListFromSlice({"value", "key", "q"}));
  named->Append(Value::object(makeRef<KeyValue>(S("k"), I(3))));
  EXPECT_EQ(named->CellAsString(0, 0), "3");
  EXPECT_EQ(named->CellAsString(0, 1), "k");
  // The unknown name "q" is found out when the cell is read, not when the table is made or the row
  // appended.
  EXPECT_EQ(faultOf([&] { named->CellAt(0, 2); }), "Table @{}: unknown property \"q\" on KeyValue");

  // Rows that report no type cannot be read.
  Ref<Table> byName = NewTableFromColumnNames(NewStringListFromSlice({"y"}));
  byName->Append(S("not typed"));
  EXPECT_EQ(faultOf([&] { byName->CellAt(0, 0); }), "Table: row type String is not Typed");
  EXPECT_EQ(faultOf([&] { byName->SortByOrd(0, false); }), "Table.SortByOrd: row type String is not Typed");

  Ref<Table> typed = NewTableFromType(p);
  // The column names come from the type's own fields, in the order they were defined.
  EXPECT_EQ(typed->ColumnNames()->items(), (std::vector<std::string>{"x", "y"}));
  typed->Append(Value::object(row));
  EXPECT_EQ(typed->CellAsString(0, 1), "2");

  Ref<Table> rec = NewTableFromTypedObject(p);
  rec->Append(Value::object(row));
  EXPECT_EQ(rec->CellAsString(0, 0), "1");
  EXPECT_EQ(faultOf([] { NewTableFromTypedObject(G("List")); }),
            "Table.newFromTypedObject: type \"List\" parent is not TypedObject");
  // Row access by At fails with the list's message, not one of the table's.
  EXPECT_EQ(faultOf([&] { rec->At(1); }), "List: index 1 out of range for len 1");

  // A type without @() reads its properties by name.
  Ref<Table> kv = NewTableFromType(G("KeyValue"));
  EXPECT_EQ(kv->ColumnNames()->items(), (std::vector<std::string>{"key", "value"}));
  kv->Append(Value::object(makeRef<KeyValue>(S("k"), I(3))));
  EXPECT_EQ(kv->CellAsString(0, 1), "3");

  // A static row made before its prototype grew has no slot for the new field.
  Ref<DynamicObject> proto = NewDynamicObject();
  proto->Set("a", I(1));
  // Made while the prototype has only "a", so this row keeps one slot after "b" is added.
  Value early = Value::object(NewStaticObject(proto));
  proto->Set("b", I(2));
  Ref<Table> so = NewTableFromDynamicObject(proto.get());
  so->Append(early);
  so->Append(Value::object(proto));
  EXPECT_EQ(so->CellAsString(0, 0), "1");
  EXPECT_EQ(faultOf([&] { so->CellAt(0, 1); }), "Table @(): ordinal 1 out of range [0,1)");
  // The prototype itself serves as the second row and has both fields, so the column missing from
  // row 0 can be read here.
  EXPECT_EQ(so->CellAsString(1, 1), "2");
  // Append takes the Int without complaint; the row is refused when one of its cells is read.
  so->Append(I(1));
  EXPECT_EQ(faultOf([&] { so->CellAt(2, 0); }), "Table: row type Int not DynamicObject/StaticObject");
}

}  // namespace
}  // namespace wexel::testing
