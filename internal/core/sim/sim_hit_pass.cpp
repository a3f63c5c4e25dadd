#include "internal/core/sim/sim_hit_pass.h"

#include <algorithm>
#include <cmath>

#include "internal/core/sim/sim_engine.h"

namespace wexel {

namespace {

bool lessKinds(const HitCandidate& a, const HitCandidate& b) noexcept {
  return a.kind != b.kind ? a.kind < b.kind : a.subkind < b.subkind;
}

// The hit record: entity1 is the one with the smaller (kind, subkind), A on
// equal pairs; the normal points from entity2 toward entity1.
Ref<SimHit> makeSimHit(const HitCandidate& a, const HitCandidate& b, const HitResult& r) {
  bool aFirst = !lessKinds(b, a);
  const HitCandidate& e1 = aFirst ? a : b;
  const HitCandidate& e2 = aFirst ? b : a;
  double nx = aFirst ? -r.nx : r.nx, ny = aFirst ? -r.ny : r.ny;
  return makeRef<SimHit>(e1.entity, e2.entity, Point{r.px, r.py}, normalToPoint(nx, ny));
}

// A box this wide (in cells) is tried against everyone instead.
constexpr double kBigCells = 16;

}  // namespace

HitPairKey hitPairKeyOf(const HitArea* a, const HitArea* b) noexcept {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? HitPairKey{x, y} : HitPairKey{y, x};
}

Ref<SimHits> HitPass::run(std::vector<HitCandidate>& cands, const SimHitRules& rules, bool useGrid) {
  cands_ = &cands;
  rules_ = &rules;
  hits_ = nullptr;
  const uint64_t g = ++gen_;
  if (useGrid) {
    runGrid();
  } else {
    runAllPairs();
  }
  // The pairs that stopped touching.
  std::erase_if(contacts_, [g](const auto& kv) { return kv.second != g; });
  cands_ = nullptr;
  rules_ = nullptr;
  return std::move(hits_);
}

unsigned HitPass::process(size_t i, size_t j) {
  HitCandidate& a = (*cands_)[i];
  HitCandidate& b = (*cands_)[j];
  if (a.kind == kKindBorder && b.kind == kKindBorder) return kMovedNone;
  HitResult r = hitTestPair(a.body, b.body);
  if (!r.hit) return kMovedNone;
  auto [it, fresh] = contacts_.try_emplace(hitPairKeyOf(a.body.area, b.body.area), gen_);
  it->second = gen_;
  uint8_t mode = rules_->ResolveHitPairMode(a.area->Kind(), a.subkind, b.area->Kind(), b.subkind);
  uint8_t action = BoundaryMode::HitAction(mode);
  if (!fresh) {
    // A contact that goes on: a bounce keeps pushing, nothing else happens.
    return action == BoundaryMode::kHitBounce ? applyBounce(a.body, b.body, r.nx, r.ny, r.depth) : kMovedNone;
  }
  unsigned moved = kMovedNone;
  if (action == BoundaryMode::kHitStop) {
    for (SimEntity* e : {a.body.entity, b.body.entity})
      if (!e->Anchored() && e->Active()) e->SetStopped(true);
  } else if (action == BoundaryMode::kHitBounce) {
    moved = applyBounce(a.body, b.body, r.nx, r.ny, r.depth);
  }
  if (action != 0 && BoundaryMode::HitEvents(mode)) {
    if (!hits_) hits_ = makeRef<SimHits>();
    hits_->Add(makeSimHit(a, b, r));
  }
  return moved;
}

void HitPass::runAllPairs() {
  const size_t n = cands_->size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) process(i, j);
}

// ---------------------------------------------------------------- the grid

HitPass::Box HitPass::boxOf(const HitBody& b) noexcept {
  if (b.area->Shape() == kHitShapeCircle) {
    WorldCircle c = worldCircle(b);
    double r = std::fabs(c.r);
    return Box{c.cx - r, c.cy - r, c.cx + r, c.cy + r};
  }
  WorldRect r = worldRect(b);
  return Box{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
             std::max(r.top, r.bottom)};
}

// Chooses the cell size (twice the median box, bounded so the grid has
// a few cells per candidate at most) and sorts out the big candidates.
void HitPass::layOut() {
  const size_t n = cands_->size();
  std::vector<Box> boxes(n);
  std::vector<double> extents;
  extents.reserve(n);
  big_.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    Box b = boxOf((*cands_)[i].body);
    boxes[i] = b;
    if (std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1)) {
      extents.push_back(std::max(b.x1 - b.x0, b.y1 - b.y0));
    } else {
      big_[i] = 1;
    }
  }
  double cell = 1;
  if (!extents.empty()) {
    auto mid = extents.begin() + extents.size() / 2;
    std::nth_element(extents.begin(), mid, extents.end());
    cell = std::max(2 * *mid, 1.0);
  }
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool any = false;
  bigList_.clear();
  for (size_t i = 0; i < n; ++i) {
    const Box& b = boxes[i];
    if (!big_[i] && std::max(b.x1 - b.x0, b.y1 - b.y0) > kBigCells * cell) big_[i] = 1;
    if (big_[i]) {
      bigList_.push_back(uint32_t(i));
      continue;
    }
    if (!any) minX = b.x0, minY = b.y0, maxX = b.x1, maxY = b.y1, any = true;
    minX = std::min(minX, b.x0), minY = std::min(minY, b.y0);
    maxX = std::max(maxX, b.x1), maxY = std::max(maxY, b.y1);
  }
  const double w = maxX - minX, h = maxY - minY;
  const double most = 4.0 * double(n) + 256;
  cell = std::max(cell, std::sqrt(w * h / most));
  while ((w / cell + 1) * (h / cell + 1) > most) cell *= 1.5;
  originX_ = minX;
  originY_ = minY;
  cell_ = cell;
  nx_ = int32_t(w / cell) + 1;
  ny_ = int32_t(h / cell) + 1;
  // The cells are empty: every pass takes its candidates out again.
  if (cells_.size() < size_t(nx_) * size_t(ny_)) cells_.resize(size_t(nx_) * size_t(ny_));
  ranges_.resize(n);
  if (stamp_.size() < n) stamp_.resize(n, 0);
}

HitPass::CellRange HitPass::cellRange(const Box& b) const noexcept {
  // Clamping keeps every overlap: two boxes that meet fall into cells that
  // meet, also when one lies outside the grid.
  auto cellOf = [this](double v, double origin, int32_t count) {
    double c = std::floor((v - origin) / cell_);
    if (!(c >= 0)) return int32_t(0);
    if (c > double(count - 1)) return count - 1;
    return int32_t(c);
  };
  return CellRange{cellOf(b.x0, originX_, nx_), cellOf(b.y0, originY_, ny_), cellOf(b.x1, originX_, nx_),
                   cellOf(b.y1, originY_, ny_)};
}

void HitPass::insert(uint32_t i) {
  CellRange r = cellRange(boxOf((*cands_)[i].body));
  ranges_[i] = r;
  for (int32_t cy = r[1]; cy <= r[3]; ++cy)
    for (int32_t cx = r[0]; cx <= r[2]; ++cx) cells_[size_t(cy) * size_t(nx_) + size_t(cx)].push_back(i);
}

void HitPass::remove(uint32_t i) {
  const CellRange& r = ranges_[i];
  for (int32_t cy = r[1]; cy <= r[3]; ++cy)
    for (int32_t cx = r[0]; cx <= r[2]; ++cx) {
      std::vector<uint32_t>& c = cells_[size_t(cy) * size_t(nx_) + size_t(cx)];
      auto it = std::find(c.begin(), c.end(), i);
      if (it != c.end()) {
        *it = c.back();
        c.pop_back();
      }
    }
}

void HitPass::update(uint32_t i) {
  if (big_[i]) return;
  CellRange r = cellRange(boxOf((*cands_)[i].body));
  if (r == ranges_[i]) return;
  remove(i);
  insert(i);
}

void HitPass::query(uint32_t i, uint32_t after) {
  found_.clear();
  if (++stampNow_ == 0) {  // wrapped: start the stamps afresh
    std::fill(stamp_.begin(), stamp_.end(), 0);
    stampNow_ = 1;
  }
  const CellRange r = cellRange(boxOf((*cands_)[i].body));
  for (int32_t cy = r[1]; cy <= r[3]; ++cy)
    for (int32_t cx = r[0]; cx <= r[2]; ++cx)
      for (uint32_t j : cells_[size_t(cy) * size_t(nx_) + size_t(cx)])
        if (j > after && stamp_[j] != stampNow_) {
          stamp_[j] = stampNow_;
          found_.push_back(j);
        }
  for (uint32_t j : bigList_)
    if (j > after) found_.push_back(j);
  std::sort(found_.begin(), found_.end());
}

void HitPass::runGrid() {
  const uint32_t n = uint32_t(cands_->size());
  if (n < 2) return;
  layOut();
  for (uint32_t i = 0; i < n; ++i)
    if (!big_[i]) insert(i);
  for (uint32_t i = 0; i < n; ++i) {
    if (big_[i]) {
      for (uint32_t j = i + 1; j < n; ++j)
        if (process(i, j) & kMovedB) update(j);
      continue;
    }
    // Each time a response moves i, the rest of its pairs are looked up
    // from where it is now.
    uint32_t after = i;
    bool again = true;
    while (again) {
      again = false;
      query(i, after);
      for (uint32_t j : found_) {
        unsigned moved = process(i, j);
        if (moved & kMovedB) update(j);
        if (moved & kMovedA) {
          update(i);
          after = j;
          again = true;
          break;
        }
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i)
    if (!big_[i]) remove(i);
}

}  // namespace wexel
