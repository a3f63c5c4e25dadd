// One hit pass over a step's candidates, and the contact memory that
// lives from pass to pass (which touching pairs are new).
//
// Pairs are visited in the all-pairs order: each candidate against every
// later one, the response to one pair taking effect before the next pair is
// tested. The grid search visits exactly those pairs that can touch, in that
// order, and no others: it looks a candidate up again whenever a response
// has moved it, and moves an entity to its new cell whenever a response
// moves it. Candidates whose box lies outside a large square round the
// origin (or is not finite) or spans many cells (the border slabs) are kept
// out of the grid and tried against everyone.
//
// Used by one thread at a time (the engine's step lock).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "internal/core/sim/sim_hit.h"
#include "internal/core/sim/sim_options.h"

namespace wexel {

class SimHits;

struct HitCandidate {
  HitBody body;           // body.entity is held by the step's snapshot
  Ref<HitArea> area;      // holds body.area
  int32_t kind = 0;       // the entity's own kind and subkind
  int32_t subkind = 0;
};

// The contact memory's key: the two hit areas' identities, smaller first.
struct HitPairKey {
  uintptr_t lo = 0, hi = 0;
  bool operator==(const HitPairKey&) const = default;
};
struct HitPairKeyHash {
  size_t operator()(const HitPairKey& k) const noexcept {
    uint64_t h = uint64_t(k.lo) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(k.hi) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return size_t(h);
  }
};
HitPairKey hitPairKeyOf(const HitArea* a, const HitArea* b) noexcept;

class HitPass {
 public:
  // Runs one pass; the new hits that have events, or null when none.
  Ref<SimHits> run(std::vector<HitCandidate>& cands, const SimHitRules& rules, bool useGrid);
  int64_t contactCount() const noexcept { return int64_t(contacts_.size()); }

 private:
  struct Box {
    double x0, y0, x1, y1;
  };

  // Tests one pair and answers it; what the response moved (HitMoved).
  unsigned process(size_t i, size_t j);
  void runAllPairs();
  void runGrid();

  // Each small candidate sits in the one cell of its box's top-left corner;
  // a query looks through the cells whose corners can belong to a box that
  // meets the asked one (widened by the largest small box). The cells are
  // laid out flat at the start of a pass; a candidate that a response moves
  // to another cell is chained into that cell's list of late arrivals, and
  // its old place no longer counts.
  static Box boxOf(const HitBody& b) noexcept;
  void layOut();
  int32_t cellX(double x) const noexcept;
  int32_t cellY(double y) const noexcept;
  int32_t cellOfBox(const Box& b) const noexcept { return cellY(b.y0) * nx_ + cellX(b.x0); }
  void fill();
  void update(uint32_t i);
  // The candidates after `after` whose boxes meet i's, ascending.
  void query(uint32_t i, uint32_t after);
  bool meets(const Box& a, const Box& b) const noexcept {
    return a.x0 <= b.x1 + slack_ && b.x0 <= a.x1 + slack_ && a.y0 <= b.y1 + slack_ && b.y0 <= a.y1 + slack_;
  }

  std::unordered_map<HitPairKey, uint64_t, HitPairKeyHash> contacts_;
  uint64_t gen_ = 0;

  // The pass under way.
  std::vector<HitCandidate>* cands_ = nullptr;
  const SimHitRules* rules_ = nullptr;
  Ref<SimHits> hits_;

  // The grid's scratch space, kept between passes.
  double originX_ = 0, originY_ = 0, invCell_ = 1, reach_ = 0, slack_ = 0;
  int32_t nx_ = 1, ny_ = 1;
  std::vector<uint32_t> cellStart_;  // cell c's candidates: entries_[cellStart_[c] .. cellStart_[c + 1])
  std::vector<uint32_t> entries_;
  std::vector<int32_t> lateHead_;  // per cell: the first late arrival's node, or -1
  struct Late {
    uint32_t i;
    int32_t next;
  };
  std::vector<Late> late_;
  std::vector<int32_t> lateCells_;  // cells whose lateHead_ is set
  std::vector<Box> boxes_;
  std::vector<int32_t> cellOf_;
  std::vector<uint8_t> big_;
  std::vector<uint32_t> bigList_;
  std::vector<double> extents_;
  std::vector<uint32_t> found_;
};

}  // namespace wexel
