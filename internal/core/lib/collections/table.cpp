/*
 * Reads cells out of row objects of various kinds, renders them as text and sorts rows by one
 * column. Each of the four constructor functions fixes the column names and the readers, by
 * ordinal, by name or both; useOrdinalAccess then picks one for the read and readCell calls it.
 * CellAt and SortByOrd share that path, and sorting adds compareTableCells and a single write back
 * of the rows at the end. The native handlers take their arguments from the stack and forward to
 * these same functions.
 */
#include "internal/core/lib/collections/table.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "internal/core/text/datetime.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/engine/object_typed.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// The language type a row reports, or null for a row that is no typed
// host object.
Type* rowType(const Value& row) noexcept {
  // The object test must come first, as asObject is meant for object values only. Returning null
  // leaves the reaction to the caller: requireTypedRow raises, while useOrdinalAccess can fall
  // back to names.
  if (!row.isObject() || !row.asObject()->has(kCapTyped)) return nullptr;
  return row.asObject()->WexelType();
}

Type* requireTypedRow(const Value& row) {
  Type* t = rowType(row);
  if (!t) raisef("Table: row type %T is not Typed", row);
  return t;
}

// ---------------------------------------------------------------- cell readers

Value tableGetByOrdinalViaTyped(const Value& row, const Value& ordinal) {
  // The accessor is looked up on the row's own type at each call, so rows of different types in
  // one table can each bring their own.
  Type* t = requireTypedRow(row);
  ItemsMetadata* im = t->GetItemsMetadata();
  if (!im || !im->getByOrdinal) raisef("Table: type %s has no @() accessor", t->name);
  return im->getByOrdinal(row, ordinal);
}

Value tableGetByKeyViaTyped(const Value& row, const Value& name) {
  Type* t = requireTypedRow(row);
  ItemsMetadata* im = t->GetItemsMetadata();
  // A key accessor of the type takes precedence over its properties. Without one, only a String
  // name can match a property, and a property without a getter ends in the same error as an
  // unknown one.
  if (im && im->getByKey) return im->getByKey(row, name);
  if (name.isString()) {
    PropertyMetadata* pm = t->GetPropertyMetadata(name.asString());
    if (pm && pm->HasGet()) return pm->get(row);
  }
  raisef("Table @{}: unknown property %q on %s", name, t->name);
}

Value tableGetByOrdinalDOFamily(const Value& row, const Value& ordinal) {
  const int64_t i = checkInt(ordinal);
  if (const StaticObject* so = row.objectAs<StaticObject>()) {
    // The bounds are checked here because values() is indexed directly, and a negative ordinal
    // cast to size_t would become a huge index. With three values, 0 to 2 pass.
    if (i < 0 || i >= so->Len()) raisef("Table @(): ordinal %d out of range [0,%d)", i, so->Len());
    return so->values()[size_t(i)];
  }
  if (const DynamicObject* d = row.objectAs<DynamicObject>()) return d->ItemAt(i).Value;
  raisef("Table: row type %T not DynamicObject/StaticObject", row);
}

// Reads the named property of `t` (not of the row's own type).
GetByKeyFn mintPropertyGetByKey(Type* t) {
  // The closure holds the bare pointer t, so the type must outlive every table that carries this
  // reader.
  return [t](const Value& row, const Value& name) -> Value {
    PropertyMetadata* pm = t->GetPropertyMetadata(checkString(name));
    if (!pm || !pm->HasGet()) raisef("Table @{}: unknown property %q on %s", name, t->name);
    return pm->get(row);
  };
}

int sign(bool less, bool greater) noexcept { return less ? -1 : greater ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------- text and order

std::string FormatAnyAsString(const Value& v) {
  switch (v.kind()) {
    // Null renders as empty text, so in the output it cannot be told from an empty String.
    case Kind::Null: return {};
    case Kind::Bool: return v.asBool() ? "true" : "false";
    case Kind::Int: return std::to_string(v.asInt());
    case Kind::Uint: return std::to_string(v.asUint());
    case Kind::Float: return formatShortestG(v.asFloat());
    case Kind::String: return std::string(v.asString());
    case Kind::DateTime: return formatRFC3339(*v.asDateTime());
    default: return formatNaturalString(v);
  }
}

std::string Table::FormatAnyAsString(const Value& v) { return wexel::FormatAnyAsString(v); }

int compareTableCells(const Value& left, const Value& right) {
  const Kind k = left.kind();
  // Kinds must match exactly, with no numeric conversion: Int 2 against Float 2.0 raises. A null
  // cell raises too, as unsupported on the left and as a mismatch on the right of a supported
  // kind.
  switch (k) {
    case Kind::Int: case Kind::Uint: case Kind::Float: case Kind::String: case Kind::Bool: case Kind::DateTime:
      if (right.kind() != k) raisef("Table.SortByOrd: cell type mismatch %T vs %T", left, right);
      break;
    default:
      raisef("Table.SortByOrd: unsupported cell type %T", left);
  }
  switch (k) {
    // Compared rather than subtracted, since a difference of two 64-bit integers can overflow.
    case Kind::Int: return sign(left.asInt() < right.asInt(), left.asInt() > right.asInt());
    case Kind::Uint: return sign(left.asUint() < right.asUint(), left.asUint() > right.asUint());
    case Kind::Float: {
      const double a = left.asFloat(), b = right.asFloat();
      // Only NaN differs from itself. It needs a fixed place because plain < would make it
      // equivalent to every number, which breaks the consistent ordering std::stable_sort
      // requires. NaN against 1.0 gives -1.
      const bool an = a != a, bn = b != b;
      if (an || bn) return sign(an && !bn, bn && !an);  // NaN first; two NaNs equal
      return sign(a < b, a > b);
    }
    case Kind::String: {
      int c = left.asString().compare(right.asString());  // byte-wise, unsigned
      return sign(c < 0, c > 0);
    }
    case Kind::Bool: return sign(!left.asBool() && right.asBool(), left.asBool() && !right.asBool());
    // The first switch has let through only the six supported kinds, so DateTime is what remains
    // here. Nanoseconds decide only when the seconds are equal.
    default: {  // the instants, whatever their zones or monotonic readings
      const DateTimeRec& a = *left.asDateTime();
      const DateTimeRec& b = *right.asDateTime();
      if (a.sec != b.sec) return sign(a.sec < b.sec, a.sec > b.sec);
      return sign(a.nsec < b.nsec, a.nsec > b.nsec);
    }
  }
}

// ---------------------------------------------------------------- Table

Table::Table(Ref<StringList> columnNames, bool canAccessOrdinally, GetByOrdinalFn getByOrdinal, GetByKeyFn getByKey)
    : Object(classIdOf<Table>(), kCapTyped | kCapIterable),
      columnNames_(std::move(columnNames)),
      rows_(NewAnyListWithCapacity(0)),
      canAccessOrdinally_(canAccessOrdinally),
      getByOrdinal_(std::move(getByOrdinal)),
      getByKey_(std::move(getByKey)) {}

// Chosen afresh on every read, since rows come and go.
bool Table::useOrdinalAccess(bool forSort) const {
  // Tables built from a dynamic object, a typed object or a type with an ordinal accessor stop
  // here without looking at a row. Of the constructor functions, only NewTableFromColumnNames
  // supplies both readers with the flag off, and so gets past the next test.
  if (canAccessOrdinally_ && getByOrdinal_) return true;
  if (!getByOrdinal_ || !getByKey_ || Len() == 0) return false;
  // The first row speaks for all: if its type has an ordinal accessor, every row is read by
  // ordinal, and a later row without one makes the reader raise.
  const Value& first = rows_->At(0);
  Type* t = rowType(first);
  if (!t) {
    // A sort needs every row, so it stops before reading any cell. A single cell read goes on by
    // name instead, which still works when the requested row is typed and only the first one is
    // not.
    if (forSort) raisef("Table.SortByOrd: row type %T is not Typed", first);
    return false;
  }
  ItemsMetadata* im = t->GetItemsMetadata();
  return im && im->getByOrdinal;
}

Value Table::readCell(const Value& row, int64_t c, bool byOrdinal) const {
  if (byOrdinal) return getByOrdinal_(row, Value::integer(c));
  // Tables from a dynamic or typed object carry no name reader, but useOrdinalAccess answers true
  // for them, so they do not come this far.
  if (!getByKey_) raise("Table: no cell reader by name");
  return getByKey_(row, Value::string(columnNames_->At(c)));
}

Value Table::CellAt(int64_t r, int64_t c) const {
  // Both ranges are half-open: with 3 rows, row 2 is the last and row 3 raises. The row is checked
  // first, so it is the one reported when both are wrong.
  if (r < 0 || r >= Len()) raisef("Table.CellAt: row %d out of range [0,%d)", r, Len());
  if (c < 0 || c >= ColCount()) raisef("Table.CellAt: col %d out of range [0,%d)", c, ColCount());
  return readCell(rows_->At(r), c, useOrdinalAccess(false));
}

void Table::SortByOrd(int64_t c, bool desc) {
  // Checked before the empty case, so a bad column raises even on a table without rows.
  if (c < 0 || c >= ColCount()) raisef("Table.SortByOrd: column %d out of range [0,%d)", c, ColCount());
  if (Len() == 0) return;
  // Decided once, so all cells of this sort are read the same way.
  const bool byOrdinal = useOrdinalAccess(true);
  // The rows are put in order as a permutation of a snapshot and written
  // back only when every read and comparison succeeded: a failure part-way
  // leaves the list exactly as it was.
  const std::vector<Value> rows = rows_->items();
  const size_t n = rows.size();
  // A single row is already in order and its cell is never read, so a cell of an unsupported kind
  // goes unreported here.
  if (n < 2) return;
  std::vector<Value> cells;
  // Each cell is read once up front, since a read may run code of the row's type and the sort
  // looks at the same cell many times.
  cells.reserve(n);
  for (const Value& row : rows) cells.push_back(readCell(row, c, byOrdinal));
  std::vector<size_t> perm(n);
  // perm holds row indexes, not rows. For cells 30, 10, 20 it starts as 0, 1, 2 and ends as 1, 2,
  // 0, so the new list is rows[1], rows[2], rows[0].
  std::iota(perm.begin(), perm.end(), size_t(0));
  std::stable_sort(perm.begin(), perm.end(), [&](size_t a, size_t b) {
    const int r = compareTableCells(cells[a], cells[b]);
    // Descending flips the test instead of reversing an ascending result, so rows with equal cells
    // keep their earlier order both ways. Both tests must stay strict, as std::stable_sort
    // demands. NaN cells come last when descending.
    return desc ? r > 0 : r < 0;
  });
  std::vector<Value> sorted;
  sorted.reserve(n);
  for (size_t i : perm) sorted.push_back(rows[i]);
  rows_->setItems(std::move(sorted));
}

void Table::SortByName(std::string_view name, bool desc) {
  const std::vector<std::string>& names = columnNames_->items();
  // The match is exact, case included, and the first column wins if a name occurs twice. The
  // iterator distance is the ordinal: "b" in a, b, c gives 1.
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) raisef("Table.SortByName: column %q not found", name);
  SortByOrd(int64_t(it - names.begin()), desc);
}

// ---------------------------------------------------------------- constructors

Ref<Table> NewTableFromColumnNames(Ref<StringList> names) {
  // The table holds this very list and not a copy, so later changes to it change the columns.
  if (!names) raiseTypeMismatch("*StringList", Value::null());
  return makeRef<Table>(std::move(names), false, tableGetByOrdinalViaTyped, tableGetByKeyViaTyped);
}

Ref<Table> NewTableFromDynamicObject(const DynamicObject* prototype) {
  if (!prototype) raiseTypeMismatch("*DynamicObject", Value::null());
  // The prototype supplies only its property names and does not become a row. Cells are read by
  // position, so a row must have its properties in the prototype's order for values to fall under
  // the right names.
  return makeRef<Table>(prototype->GetPropertyNames(), true, tableGetByOrdinalDOFamily, nullptr);
}

Ref<Table> NewTableFromTypedObject(Type* t) {
  if (!t) raiseTypeMismatch("*Type", Value::null());
  // Only a direct child of TypedObject passes; a type further down is refused, as is any type
  // while TypedObject has no language type yet.
  if (!TypedObject::languageType || t->parent != TypedObject::languageType)
    raisef("Table.newFromTypedObject: type %q parent is not TypedObject", t->name);
  ItemsMetadata* im = t->GetItemsMetadata();
  if (!im || !im->getByOrdinal) raisef("Table.newFromTypedObject: type %q has no @() accessor", t->name);
  return makeRef<Table>(NewStringListFromSlice(t->GetPropertyNames()), true, im->getByOrdinal, nullptr);
}

Ref<Table> NewTableFromType(Type* t) {
  if (!t) raiseTypeMismatch("*Type", Value::null());
  ItemsMetadata* im = t->GetItemsMetadata();
  const bool ordinal = im && im->getByOrdinal;
  // A type without a key accessor gets a reader over its properties. If it lacks an ordinal
  // accessor too, the ordinal reader is left empty and each cell is read by name.
  GetByKeyFn byKey = im && im->getByKey ? im->getByKey : mintPropertyGetByKey(t);
  return makeRef<Table>(NewStringListFromSlice(t->GetPropertyNames()), ordinal,
                        ordinal ? im->getByOrdinal : GetByOrdinalFn(), std::move(byKey));
}

// ---------------------------------------------------------------- language type

namespace {

Table* tableOf(const Value& v) { return receiverAs<Table>(TypeObjPair{v, nullptr}); }

Type* popType(RunFrame* f) { return popObject<Type>(f->ds()).get(); }

Value columnNamesProperty(const Value& obj) { return Value::object(tableOf(obj)->ColumnNames()); }
// Hands out the table's own list, so a row appended through this property shows up in the table.
Value rowsProperty(const Value& obj) { return Value::object(tableOf(obj)->Rows()); }

void tableAppend(RunFrame* f, const TypeObjPair& p) {
  Table* t = receiverAs<Table>(p);
  t->Append(f->ds().Pop());
}

void tableAt(RunFrame* f, const TypeObjPair& p) {
  Table* t = receiverAs<Table>(p);
  f->ds().Push(t->At(popInt(f->ds())));
}

void tableCellAsString(RunFrame* f, const TypeObjPair& p) {
  Table* t = receiverAs<Table>(p);
  // Arguments come off in reverse: the column was pushed last, after the row.
  const int64_t col = popInt(f->ds());
  const int64_t row = popInt(f->ds());
  f->ds().Push(Value::string(t->CellAsString(row, col)));
}

void tableSortByOrd(RunFrame* f, const TypeObjPair& p) {
  Table* t = receiverAs<Table>(p);
  const bool desc = popBool(f->ds());
  t->SortByOrd(popInt(f->ds()), desc);
}

void tableSortByName(RunFrame* f, const TypeObjPair& p) {
  Table* t = receiverAs<Table>(p);
  const bool desc = popBool(f->ds());
  // The popped Value stays in a local because SortByName only views its text.
  Value name = popString(f->ds());
  t->SortByName(name.asString(), desc);
}

void tableNewFromColumnNames(RunFrame* f, const TypeObjPair&) {
  Ref<StringList> names = popObject<StringList>(f->ds());
  f->ds().Push(Value::object(NewTableFromColumnNames(std::move(names))));
}

void tableNewFromDynamicObject(RunFrame* f, const TypeObjPair&) {
  Ref<DynamicObject> d = popObject<DynamicObject>(f->ds());
  f->ds().Push(Value::object(NewTableFromDynamicObject(d.get())));
}

void tableNewFromTypedObject(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(NewTableFromTypedObject(popType(f))));
}

void tableNewFromType(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(NewTableFromType(popType(f)))); }

// Names for the sort words' flag, where true means descending.
Value sortAsc(const Value&) { return Value::boolean(false); }
Value sortDesc(const Value&) { return Value::boolean(true); }

constexpr NativeMember kTableMethods[] = {
    {"append", tableAppend},
    {"at", tableAt},
    {"cellAsString", tableCellAsString},
    {"sortByOrd", tableSortByOrd},
    {"sortByName", tableSortByName},
};

constexpr NativeMember kTableClassMethods[] = {
    {"newFromColumnNames", tableNewFromColumnNames},
    {"newFromDynamicObject", tableNewFromDynamicObject},
    {"newFromTypedObject", tableNewFromTypedObject},
    {"newFromType", tableNewFromType},
};

}  // namespace

void registerTableTypes() {
  Type* t = NewRegisteringType("Table", nullZero, MakePointerTypeCheckCoerce<Table>("Table"));
  t->registerProperty("columnNames", "StringList", columnNamesProperty);
  t->registerProperty("rows", "List", rowsProperty);
  t->registerNativeMethods(kTableMethods);
  t->registerClassProperty("SortAsc", "Bool", sortAsc);
  t->registerClassProperty("SortDesc", "Bool", sortDesc);
  t->registerNativeClassMethods(kTableClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // WexelType reads this static on each call, so a table reports null until this assignment has
  // run.
  Table::languageType = t;
}

}  // namespace wexel
