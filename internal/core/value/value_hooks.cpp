/*
 * Holds the process-wide hook record, constant-initialised before any dynamic initialiser runs.
 */
#include "internal/core/value/value_hooks.h"

namespace wexel::detail {

constinit PublishedRecord<ValueHooks> gValueHooks;

}  // namespace wexel::detail
