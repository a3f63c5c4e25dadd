#include "internal/core/io/http/write_watch.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace wexel::http {

namespace {

using Clock = WriteWatch::Clock;

// A span in seconds as the clock's duration, at most a year.
Clock::duration secondsSpan(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::clamp(s, 0.0, 3.2e7)));
}

}  // namespace

WriteWatch::Decision WriteWatch::begin(Key k, const Sample& s, uint64_t segment) {
  end(k);
  Client& c = clients_[k];
  c.since = s.now;
  c.segment = std::max<uint64_t>(segment, 1);
  if (s_.window.count() > 0 && s_.minRate > 0) c.paidUntil = s.now + s_.window;  // the grace is set then
  Decision d;
  account(c, s);
  keepBudget(k, s.now, d);
  if (!d.drop) d.next = nextLook(c, s.now);
  return d;
}

WriteWatch::Decision WriteWatch::look(Key k, const Sample& s) {
  Decision d;
  auto it = clients_.find(k);
  if (it == clients_.end() || leastRatePassed(it->second, s)) {
    if (it != clients_.end()) forget(it);
    d.drop = true;
    return d;
  }
  Client& c = it->second;
  account(c, s);
  keepBudget(k, s.now, d);
  if (!d.drop) d.next = nextLook(c, s.now);
  return d;
}

void WriteWatch::end(Key k) {
  auto it = clients_.find(k);
  if (it != clients_.end()) forget(it);
}

void WriteWatch::forget(std::unordered_map<Key, Client>::iterator it) {
  if (it->second.slow) heldSlow_ -= it->second.held;
  clients_.erase(it);
}

// Once the first window has passed, each byte the client takes pays for its
// share of time at the least rate, up to the grace ahead of now: the window
// and one step, which is at most two segments or an eighth of what the
// client's side had taken by then (its buffer is at most twice what it
// holds with its window shut), bounded.
bool WriteWatch::leastRatePassed(Client& c, const Sample& s) {
  if (!c.paidUntil || s.now < *c.paidUntil) return false;
  if (c.grace == Clock::duration::zero()) {
    const uint64_t step = std::max<uint64_t>(2 * c.segment, std::min(s.taken / 8, kMaxStep));
    c.grace = s_.window + secondsSpan(double(step) / double(s_.minRate));
    c.paidTaken = s.taken;
    c.paidUntil = s.now + c.grace;
    return false;
  }
  if (s.taken > c.paidTaken) {
    const Clock::duration paid = secondsSpan(double(s.taken - c.paidTaken) / double(s_.minRate));
    c.paidUntil = std::min(*c.paidUntil + paid, s.now + c.grace);
    c.paidTaken = s.taken;
  }
  return s.now >= *c.paidUntil;
}

Clock::duration WriteWatch::periodOf(const Client& c) const {
  if (c.grace > Clock::duration::zero()) return c.grace;
  if (c.paidUntil) return s_.window + secondsSpan(double(2 * c.segment) / double(s_.minRate));
  return kPeriod;
}

// What the client took a second over the last half period to period since
// its side was first full.
double WriteWatch::rateOf(const Client& c, Clock::time_point now) const {
  if (!c.shutTaken) return std::numeric_limits<double>::infinity();
  const double secs = std::chrono::duration<double>(now - c.rateFrom).count();
  return secs > 0 ? double(c.taken - c.takenFrom) / secs : 0.0;
}

// How far ahead of the least rate the client is over its last half period
// to period, in seconds: what it took pays for time at the rate, less the
// span. The first span counts the bytes from the response's start, so what
// the client took into its buffer counts until the span moves on: a
// reader's buffer is larger than that of a client that never reads, which
// is all that tells them apart before the reader's first step. Later, a
// stalled client (nothing, or a few bytes its system frees now and then)
// falls behind by the whole span; one keeping up with the rate shows a step
// within its period and is ahead.
double WriteWatch::aheadOf(const Client& c, Clock::time_point now) const {
  const double rate = double(s_.minRate > 0 ? s_.minRate : 1024);
  const uint64_t from = c.rotated ? c.takenFrom : 0;
  const Clock::time_point start = c.rotated ? c.rateFrom : c.since;
  return double(c.taken - from) / rate - std::chrono::duration<double>(now - start).count();
}

void WriteWatch::account(Client& c, const Sample& s) {
  if (c.slow) heldSlow_ -= c.held;
  if (!c.shutTaken) {
    // Until its side is full the response flows to the client: what it
    // takes into its buffer says nothing of its reading.
    if (s.full) {
      c.shutTaken = s.taken;
      c.rateFrom = c.rateMid = s.now;
      c.takenFrom = c.takenMid = s.taken;
    }
  } else {
    if (s.now - c.rateMid >= periodOf(c) / 2) {
      c.rotated = true;
      c.rateFrom = c.rateMid;
      c.takenFrom = c.takenMid;
      c.rateMid = s.now;
      c.takenMid = s.taken;
    }
  }
  c.taken = std::max(c.taken, s.taken);
  c.held = s.held;
  c.slow = s_.budget > 0 && c.shutTaken && rateOf(c, s.now) < double(s_.slowRate);
  if (c.slow) heldSlow_ += c.held;
}

// Past the budget, the slow clients go in order until it holds again, the
// one furthest behind the least rate over its period first: stalled ones
// before any that keeps up, the one stalled longest first. The last slow
// client stays, even alone past it.
void WriteWatch::keepBudget(Key looking, Clock::time_point now, Decision& d) {
  if (s_.budget == 0 || heldSlow_ <= s_.budget) return;
  std::vector<std::pair<double, Key>> order;
  for (const auto& [k, c] : clients_) {
    if (c.slow) order.emplace_back(aheadOf(c, now), k);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t left = order.size();
  for (const auto& r : order) {
    if (heldSlow_ <= s_.budget || left <= 1) break;
    const Key k = r.second;
    forget(clients_.find(k));
    --left;
    if (k == looking) {
      d.drop = true;
    } else {
      d.shed.push_back(k);
    }
  }
}

std::optional<Clock::time_point> WriteWatch::nextLook(const Client& c, Clock::time_point now) const {
  std::optional<Clock::time_point> at = c.paidUntil;
  if (s_.budget > 0) at = at ? std::min(*at, now + kLook) : now + kLook;
  return at;
}

}  // namespace wexel::http
