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
  return makeRef<SimHit>(Ref<SimEntity>(e1.body.entity), Ref<SimEntity>(e2.body.entity), Point{r.px, r.py},
                         normalToPoint(nx, ny));
}

// A box this wide (in cells) is tried against everyone instead: the widest
// small box sets how far every query reaches.
constexpr double kBigCells = 4;

// The grid covers boxes inside this square only: a box further out (an
// entity thrown a long way, or one with a huge hit area) is tried against
// everyone instead, so no one far-away entity can stretch the grid beyond
// what its arithmetic holds.
constexpr double kGridField = 1e9;

bool inGridField(double x0, double y0, double x1, double y1) noexcept {
  auto in = [](double v) { return v >= -kGridField && v <= kGridField; };  // false for NaN
  return in(x0) && in(y0) && in(x1) && in(y1);
}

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
  // Shapes at infinite or undefined places overlap nowhere that a response
  // could use.
  if (!r.hit || !std::isfinite(r.depth) || !std::isfinite(r.nx) || !std::isfinite(r.ny)) return kMovedNone;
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

// Chooses the cell size (twice the median box, bounded so the grid has a
// few cells per candidate at most) and sorts out the big candidates.
void HitPass::layOut() {
  const size_t n = cands_->size();
  boxes_.resize(n);
  cellOf_.resize(n);
  big_.assign(n, 0);
  bigList_.clear();
  extents_.clear();
  for (size_t i = 0; i < n; ++i) {
    const Box b = boxes_[i] = boxOf((*cands_)[i].body);
    if (inGridField(b.x0, b.y0, b.x1, b.y1)) {
      extents_.push_back(std::max(b.x1 - b.x0, b.y1 - b.y0));
    } else {
      big_[i] = 1;
    }
  }
  double cell = 1;
  if (!extents_.empty()) {
    auto mid = extents_.begin() + extents_.size() / 2;
    std::nth_element(extents_.begin(), mid, extents_.end());
    cell = std::max(2 * *mid, 1.0);
  }
  double minX = 0, minY = 0, maxX = 0, maxY = 0, reach = 0;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const Box& b = boxes_[i];
    const double ext = std::max(b.x1 - b.x0, b.y1 - b.y0);
    if (!big_[i] && ext > kBigCells * cell) big_[i] = 1;
    if (big_[i]) {
      bigList_.push_back(uint32_t(i));
      continue;
    }
    reach = std::max(reach, ext);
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
  invCell_ = 1 / cell;
  // Rounding may make a box a hair wider once it has moved: the reach and
  // every query are widened by far more than that.
  slack_ = cell * 1e-3 + 1e-12 * std::max({std::fabs(minX), std::fabs(minY), std::fabs(maxX), std::fabs(maxY)});
  reach_ = reach + slack_;
  nx_ = int32_t(w / cell) + 1;
  ny_ = int32_t(h / cell) + 1;
}

// Clamping keeps every overlap: two boxes that meet fall into cells that
// meet, also when one lies outside the grid.
int32_t HitPass::cellX(double x) const noexcept {
  double c = std::floor((x - originX_) * invCell_);
  if (!(c >= 0)) return 0;
  return c > double(nx_ - 1) ? nx_ - 1 : int32_t(c);
}

int32_t HitPass::cellY(double y) const noexcept {
  double c = std::floor((y - originY_) * invCell_);
  if (!(c >= 0)) return 0;
  return c > double(ny_ - 1) ? ny_ - 1 : int32_t(c);
}

// The flat cells, by counting: each cell's candidates in ascending order.
void HitPass::fill() {
  const size_t n = cands_->size(), cells = size_t(nx_) * size_t(ny_);
  cellStart_.assign(cells + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    if (big_[i]) continue;
    cellOf_[i] = cellOfBox(boxes_[i]);
    ++cellStart_[size_t(cellOf_[i]) + 1];
  }
  for (size_t c = 0; c < cells; ++c) cellStart_[c + 1] += cellStart_[c];
  entries_.resize(cellStart_[cells]);
  std::vector<uint32_t>& next = found_;  // a cursor per cell, borrowed
  next.assign(cellStart_.begin(), cellStart_.end() - 1);
  for (size_t i = 0; i < n; ++i)
    if (!big_[i]) entries_[next[size_t(cellOf_[i])]++] = uint32_t(i);
  found_.clear();
  if (lateHead_.size() < cells) lateHead_.resize(cells, -1);
}

void HitPass::update(uint32_t i) {
  if (big_[i]) return;
  boxes_[i] = boxOf((*cands_)[i].body);
  const int32_t c = cellOfBox(boxes_[i]);
  if (c == cellOf_[i]) return;
  cellOf_[i] = c;
  if (lateHead_[size_t(c)] < 0) lateCells_.push_back(c);
  late_.push_back(Late{i, lateHead_[size_t(c)]});
  lateHead_[size_t(c)] = int32_t(late_.size() - 1);
}

void HitPass::query(uint32_t i, uint32_t after) {
  found_.clear();
  const Box b = boxes_[i];
  const int32_t x0 = cellX(b.x0 - reach_), x1 = cellX(b.x1 + slack_);
  const int32_t y0 = cellY(b.y0 - reach_), y1 = cellY(b.y1 + slack_);
  auto consider = [&](uint32_t j, int32_t c) {
    // A place left behind by a move no longer counts.
    if (j > after && cellOf_[j] == c && meets(b, boxes_[j])) found_.push_back(j);
  };
  for (int32_t cy = y0; cy <= y1; ++cy) {
    for (int32_t cx = x0; cx <= x1; ++cx) {
      const int32_t c = cy * nx_ + cx;
      for (uint32_t k = cellStart_[size_t(c)], end = cellStart_[size_t(c) + 1]; k < end; ++k) consider(entries_[k], c);
      for (int32_t node = lateHead_[size_t(c)]; node >= 0; node = late_[size_t(node)].next)
        consider(late_[size_t(node)].i, c);
    }
  }
  for (uint32_t j : bigList_)
    if (j > after) found_.push_back(j);
  std::sort(found_.begin(), found_.end());
  // A candidate that moved away and back is chained twice.
  found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
}

void HitPass::runGrid() {
  const uint32_t n = uint32_t(cands_->size());
  if (n < 2) return;
  layOut();
  fill();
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
  for (int32_t c : lateCells_) lateHead_[size_t(c)] = -1;
  lateCells_.clear();
  late_.clear();
}

}  // namespace wexel
