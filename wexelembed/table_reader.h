// A script's Table read by a front-end's table view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/value/object.h"
#include "internal/core/value/value.h"

namespace wexel {

// A Table value read by a front-end, on the thread that uses the table: its
// size, its column names and the text of its cells as the table renders
// them (null "", integers in decimal, floats in their shortest form, RFC
// 3339 date-times).
class TableReader {
 public:
  // None for a value that is not a Table.
  static std::optional<TableReader> Of(const Value& v);
  int64_t rows() const noexcept;
  int64_t cols() const noexcept;
  // Column c's name (0 <= c < cols()).
  const std::string& columnName(int64_t c) const;
  // Raises the table's failures: a row or column out of range, a row the
  // table cannot read. May run host code of the row's type.
  std::string cellText(int64_t r, int64_t c) const;

 private:
  explicit TableReader(Ref<Object> table) : table_(std::move(table)) {}
  Ref<Object> table_;  // a Table
};

}  // namespace wexel
