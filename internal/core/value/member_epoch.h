// The member epoch: a counter that moves whenever any type's lookup answers
// may change (a member, a parent, a mixin or item accessors added, a type
// registered). Caches of lookups (the member-path sites) keep the epoch they
// were filled under and look again once it has moved. Member records are
// immortal, so a kept record pointer never dangles.
#pragma once

#include <atomic>
#include <cstdint>

namespace wexel {

inline std::atomic<uint64_t> gMemberEpoch{1};
inline uint64_t memberEpoch() noexcept { return gMemberEpoch.load(std::memory_order_acquire); }
inline void bumpMemberEpoch() noexcept { gMemberEpoch.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace wexel
