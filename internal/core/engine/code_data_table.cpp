#include "internal/core/engine/code_data_table.h"

namespace wexel {

Ref<CodeTable> NewCodeTable(int64_t maxSize, int64_t capacity) { return makeRef<CodeTable>(maxSize, capacity); }

Ref<DataTable> NewDataTable(int64_t maxSize, int64_t capacity) { return makeRef<DataTable>(maxSize, capacity); }

}  // namespace wexel
