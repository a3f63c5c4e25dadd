/*
 * Hands ring 0 its value hooks first, then publishes the whole record that compilerHooks() reads
 * back through coreHooks().
 */
#include "internal/core/engine/core_hooks.h"

namespace wexel {

namespace detail {
constinit PublishedRecord<CoreHooks> gCoreHooks;
}  // namespace detail

void installCoreHooks(const CoreHooks& hooks) {
  setValueHooks(hooks.value);
  detail::gCoreHooks.publish(hooks);
}

const CompilerHooks& compilerHooks() noexcept { return coreHooks().compiler; }

}  // namespace wexel
