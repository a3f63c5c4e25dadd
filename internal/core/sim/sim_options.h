// A game's switches, the rule bytes of its four field boundaries and its hit
// matrix (the rule byte of each pair of collision kinds).
//
// The motion-and-hit engine reads the boundary modes, the hit matrix and
// useMotionEngine on its own thread while scripts write them, so every
// mode byte and flag is an atomic word, and the hit matrix is an immutable
// map published whole: a write copies it, adds the entry and swaps the new
// copy in; a reader takes the current copy and keeps it for as long as it
// needs; the lock that hands the map over is held only for that.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/core/value/object.h"

namespace wexel {

class Type;
class SimEntity;
class HitArea;

// The rule byte of a boundary or a hit-matrix entry.
//   bits 0-1  cross action: 0 none, 1 stop, 2 bounce (3 none)
//   bit 3     crossing events
//   bits 4-5  hit action: 0 none, 0x10 stop, 0x20 bounce, 0x30 an action
//             that neither stops nor bounces
//   bit 7     hit events
namespace BoundaryMode {
constexpr uint8_t kCrossNone = 0, kCrossStop = 1, kCrossBounce = 2;
constexpr uint8_t kCrossEvents = 8;
constexpr uint8_t kHitNone = 0, kHitStop = 0x10, kHitBounce = 0x20, kHitMask = 0x30;
constexpr uint8_t kHitEvents = 0x80;
constexpr uint8_t CrossAction(uint8_t m) noexcept { return m & 3; }
constexpr bool CrossEvents(uint8_t m) noexcept { return (m & kCrossEvents) != 0; }
constexpr uint8_t HitAction(uint8_t m) noexcept { return m & kHitMask; }
constexpr bool HitEvents(uint8_t m) noexcept { return (m & kHitEvents) != 0; }
}  // namespace BoundaryMode

// Boundary indexes and their outward normals (y grows downwards).
enum BoundaryIndex : int32_t { kBoundaryLeft = 0, kBoundaryTop = 1, kBoundaryRight = 2, kBoundaryBottom = 3 };
constexpr int32_t kBoundaryMaskTopBottom = 1;
struct BoundaryNormal {
  double x, y;
};
constexpr BoundaryNormal kBoundaryNormals[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};

// The hit matrix's key: the two kinds, smaller first.
constexpr uint64_t hitMatrixKey(int32_t k1, int32_t k2) noexcept {
  int32_t a = k1 < k2 ? k1 : k2, b = k1 < k2 ? k2 : k1;
  return (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
}
using HitMatrix = std::unordered_map<uint64_t, uint8_t>;

// What the rules of one hit pass are: the boundary modes and the hit matrix
// as they were when the pass began.
struct SimHitRules {
  std::shared_ptr<const HitMatrix> matrix;  // null: no matrix was made
  uint8_t boundary[4] = {0, 0, 0, 0};

  // The mode of two collision kinds (neither a border's, in the engine's
  // use): the pair's entry, else a single wildcard entry, else {-2, -2},
  // else bounce without events.
  uint8_t LookupHitMatrix(int32_t k1, int32_t k2) const;
  // The mode of two entities from their hit areas' kinds; a border takes
  // its boundary's mode unless the matrix has the exact pair.
  uint8_t ResolveHitPairMode(int32_t areaKindA, int32_t subkindA, int32_t areaKindB, int32_t subkindB) const;
};

class SimGameOptions final : public Object {
 public:
  static constexpr const char* kHostName = "SimGameOptions";
  static inline Type* languageType = nullptr;  // set when "SimGameOptions" registers

  SimGameOptions() noexcept;
  Type* WexelType() const override { return languageType; }

  // ---- boundary modes. The index must be 0..3: setBoundaryMode raises
  // "setBoundaryMode: invalid index %d" above that.
  uint8_t BoundaryModeAt(int64_t i) const noexcept;
  void setBoundaryMode(int64_t index, int64_t mode);
  void SetAllBoundaryModes(int64_t mode) noexcept;

  // ---- the hit matrix
  void AddHitMatrixEntry(int64_t kindA, int64_t kindB, int64_t mode);
  std::shared_ptr<const HitMatrix> HitMatrixSnapshot() const;
  uint8_t LookupHitMatrix(int32_t k1, int32_t k2) const { return Rules().LookupHitMatrix(k1, k2); }
  // The pair mode of two entities that both have hit areas.
  uint8_t ResolveHitPairMode(const SimEntity& a, const SimEntity& b) const;
  SimHitRules Rules() const;

  // ---- flags
  enum Flag : int { kHasMenuBar, kHasBottomBar, kUseCrossings, kUseHits, kUseMotionEngine, kHasKeyHandler,
                    kUseKeyAutoRepeat, kHasWindowCloseHandler, kHasMouseDownUpHandler,
                    kHasMouseInMovedOutHandler, kHasMouseScrolledHandler, kFlagCount };
  bool Get(Flag f) const noexcept { return flags_[f].load(std::memory_order_acquire); }
  // useCrossings is derived and cannot be set; useHits re-derives it.
  void Set(Flag f, bool on) noexcept;
  void setUseHits(bool on) noexcept { Set(kUseHits, on); }
  // useCrossings is true exactly when a boundary mode has its events bit.
  void syncDerived() noexcept;

 private:
  std::atomic<uint8_t> modes_[4];
  std::atomic<bool> flags_[kFlagCount];
  // Held to copy the pointer out, or to make and swap in the next map: a
  // published map never changes, so readers use theirs with no lock.
  mutable std::mutex matrixMu_;
  std::shared_ptr<const HitMatrix> matrix_;
};

Ref<SimGameOptions> NewSimGameOptions();

}  // namespace wexel
