/*
 * Turns a pair of collision kinds into the rule byte that decides how a hit is answered, and keeps
 * the bytes, flags and matrix it is worked out from. SimGameOptions stores writes in atomics and
 * in a map that is replaced whole. Rules() gathers that map and the four boundary bytes into a
 * SimHitRules, and the lookups then work on that value alone, with no lock. Writing a boundary
 * mode also changes the useCrossings flag, so a method that stores into modes_ has to end in
 * syncDerived.
 */
#include "internal/core/sim/sim_options.h"

#include "internal/core/sim/sim_entity.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

constexpr uint8_t kDefaultHitMode = BoundaryMode::kHitBounce;

const uint8_t* findEntry(const HitMatrix& m, int32_t k1, int32_t k2) {
  auto it = m.find(hitMatrixKey(k1, k2));
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

// ---------------------------------------------------------------- lookups

uint8_t SimHitRules::LookupHitMatrix(int32_t k1, int32_t k2) const {
  if (!matrix) return kDefaultHitMode;
  const HitMatrix& m = *matrix;
  if (const uint8_t* e = findEntry(m, k1, k2)) return *e;
  if (k1 == kKindBorder || k2 == kKindBorder) return kDefaultHitMode;
  // One wildcard entry decides; none or two (ambiguous) fall through.
  const uint8_t* w1 = k1 != kKindAll ? findEntry(m, k1, kKindAll) : nullptr;
  // Two equal kinds share one wildcard entry, so it is looked up once: for kinds 5 and 5 with a
  // stop entry under {5, kKindAll}, w1 is set, w2 stays null and the stop is returned. Counted
  // twice, it would look ambiguous and be passed over.
  const uint8_t* w2 = (k2 != kKindAll && k2 != k1) ? findEntry(m, k2, kKindAll) : nullptr;
  if (w1 && !w2) return *w1;
  if (w2 && !w1) return *w2;
  if (const uint8_t* all = findEntry(m, kKindAll, kKindAll)) return *all;
  return kDefaultHitMode;
}

uint8_t SimHitRules::ResolveHitPairMode(int32_t kindA, int32_t subkindA, int32_t kindB, int32_t subkindB) const {
  if (kindA != kKindBorder && kindB != kKindBorder) return LookupHitMatrix(kindA, kindB);
  if (matrix)
    if (const uint8_t* e = findEntry(*matrix, kindA, kindB)) return *e;
  if (kindA == kKindBorder && kindB == kKindBorder) return kDefaultHitMode;
  // The border's subkind serves as its boundary index: against a border of subkind 3 the answer is
  // boundary[3], the bottom one.
  int32_t sub = kindA == kKindBorder ? subkindA : subkindB;
  if (sub < 0 || sub > 3) return kDefaultHitMode;
  return boundary[sub];
}

// ---------------------------------------------------------------- options

SimGameOptions::SimGameOptions() noexcept : Object(classIdOf<SimGameOptions>(), kCapTyped) {
  for (auto& m : modes_) m.store(0, std::memory_order_relaxed);
  for (auto& f : flags_) f.store(false, std::memory_order_relaxed);
  flags_[kHasBottomBar].store(true, std::memory_order_relaxed);
}

uint8_t SimGameOptions::BoundaryModeAt(int64_t i) const noexcept {
  return (i >= 0 && i < 4) ? modes_[i].load(std::memory_order_acquire) : 0;
}

void SimGameOptions::setBoundaryMode(int64_t index, int64_t mode) {
  if (index < 0 || index > 3) raisef("setBoundaryMode: invalid index %d", index);
  // Only the low eight bits are kept: 264 (0x108) is stored as 8, the crossing-events bit alone.
  modes_[index].store(uint8_t(uint64_t(mode)), std::memory_order_release);
  syncDerived();
}

void SimGameOptions::SetAllBoundaryModes(int64_t mode) noexcept {
  for (auto& m : modes_) m.store(uint8_t(uint64_t(mode)), std::memory_order_release);
  syncDerived();
}

void SimGameOptions::syncDerived() noexcept {
  bool any = false;
  for (const auto& m : modes_) any = any || BoundaryMode::CrossEvents(m.load(std::memory_order_acquire));
  flags_[kUseCrossings].store(any, std::memory_order_release);
}

void SimGameOptions::Set(Flag f, bool on) noexcept {
  if (f == kUseCrossings || f < 0 || f >= kFlagCount) return;
  flags_[f].store(on, std::memory_order_release);
  if (f == kUseHits) syncDerived();
}

void SimGameOptions::AddHitMatrixEntry(int64_t kindA, int64_t kindB, int64_t mode) {
  int32_t a = int32_t(uint32_t(uint64_t(kindA))), b = int32_t(uint32_t(uint64_t(kindB)));
  std::lock_guard lk(matrixMu_);
  // The copy is made under the lock as well, so two writers can't start from the same map and lose
  // one another's entry.
  auto next = matrix_ ? std::make_shared<HitMatrix>(*matrix_) : std::make_shared<HitMatrix>();
  (*next)[hitMatrixKey(a, b)] = uint8_t(uint64_t(mode));
  matrix_ = std::move(next);  // a pass that took the old copy keeps it
}

std::shared_ptr<const HitMatrix> SimGameOptions::HitMatrixSnapshot() const {
  std::lock_guard lk(matrixMu_);
  return matrix_;
}

SimHitRules SimGameOptions::Rules() const {
  SimHitRules r;
  r.matrix = HitMatrixSnapshot();
  for (int i = 0; i < 4; ++i) r.boundary[i] = modes_[i].load(std::memory_order_acquire);
  return r;
}

uint8_t SimGameOptions::ResolveHitPairMode(const SimEntity& a, const SimEntity& b) const {
  Ref<HitArea> ha = a.GetHitArea(), hb = b.GetHitArea();
  int32_t ka = ha ? ha->Kind() : 0, kb = hb ? hb->Kind() : 0;
  return Rules().ResolveHitPairMode(ka, a.Subkind(), kb, b.Subkind());
}

Ref<SimGameOptions> NewSimGameOptions() { return makeRef<SimGameOptions>(); }

}  // namespace wexel
