// Tables: rows of records under named columns. A table stores no cells of
// its own; it is the pair (column names, rows) plus the rule by which the
// cell (row, column) is read from a row: by ordinal through an item accessor
// or by column name. Cells render as plain text (FormatAnyAsString) and the
// rows sort by one column.
//
// A table has no lock: one thread uses it at a time, together with whoever
// holds its `rows` or `columnNames` list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/collections/list.h"
#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/type.h"

namespace wexel {

class DynamicObject;

class Table final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "Table";
  static inline Type* languageType = nullptr;  // set when "Table" registers

  Table(Ref<StringList> columnNames, bool canAccessOrdinally, GetByOrdinalFn getByOrdinal, GetByKeyFn getByKey);

  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }

  const Ref<StringList>& ColumnNames() const noexcept { return columnNames_; }
  const Ref<AnyList>& Rows() const noexcept { return rows_; }
  int64_t Len() const noexcept { return rows_->Len(); }
  int64_t ColCount() const noexcept { return columnNames_->Len(); }
  void Append(Value row) { rows_->Append(std::move(row)); }
  // Raises "List: index %d out of range for len %d".
  const Value& At(int64_t i) const { return rows_->At(i); }

  // The cell value. Raises "Table.CellAt: row %d out of range [0,%d)",
  // "Table.CellAt: col %d out of range [0,%d)" and the reader's failures.
  // May run host code of the row's type.
  Value CellAt(int64_t r, int64_t c) const;
  std::string CellAsString(int64_t r, int64_t c) const { return FormatAnyAsString(CellAt(r, c)); }
  // Stable sort of the rows by one column, ascending or descending. A
  // failure part-way leaves the rows as they were.
  void SortByOrd(int64_t c, bool desc);
  // Raises "Table.SortByName: column %q not found".
  void SortByName(std::string_view name, bool desc);
  // Walks a copy of the rows taken now.
  Ref<Iterator> GetIter() override { return rows_->GetIter(); }

  // Plain text of a cell value: "" for null, digits for integers, the
  // shortest round-trip form for floats, RFC 3339 for date-times.
  static std::string FormatAnyAsString(const Value& v);

 private:
  bool useOrdinalAccess(bool forSort) const;
  Value readCell(const Value& row, int64_t c, bool byOrdinal) const;

  Ref<StringList> columnNames_;
  Ref<AnyList> rows_;
  bool canAccessOrdinally_;
  GetByOrdinalFn getByOrdinal_;
  GetByKeyFn getByKey_;
};

std::string FormatAnyAsString(const Value& v);
// -1, 0 or 1; the left cell's kind decides. Raises "Table.SortByOrd: cell
// type mismatch %T vs %T" and "Table.SortByOrd: unsupported cell type %T".
int compareTableCells(const Value& left, const Value& right);

// Constructors (each table starts without rows). Raise their refusals.
Ref<Table> NewTableFromColumnNames(Ref<StringList> names);
Ref<Table> NewTableFromDynamicObject(const DynamicObject* prototype);
Ref<Table> NewTableFromTypedObject(Type* t);
Ref<Table> NewTableFromType(Type* t);

// Registers the language type "Table" on the global registrar.
void registerTableTypes();

}  // namespace wexel
