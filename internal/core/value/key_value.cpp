/*
 * Supplies the empty iterator's raising Current and its one process-wide instance, made on first
 * use.
 */
#include "internal/core/value/key_value.h"

#include "internal/core/value/error.h"

namespace wexel {

Value NullIter::Current() { raise("NullIter.Current: called"); }

Ref<Iterator> NullIter::shared() {
  static NullIter* it = wexel::makeImmortal<NullIter>();
  return Ref<Iterator>(it);
}

}  // namespace wexel
