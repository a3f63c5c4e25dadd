// How the clients of the server's responses take them, and which of their
// connections go: one record per response whose socket has filled, fed by
// the connection's looks (what the client's side has acknowledged, what
// the connection still holds for it, whether the client's side has room).
// It decides two things, without touching a socket or reading a clock, so
// that its decisions can be driven by a fake clock and fake byte counts:
//
// - The least rate. A response's client must take it at minRate bytes a
//   second, from a window after the socket first fills: what the client's
//   side acknowledges pays for time at that rate, at most a window and one
//   TCP window step ahead, and the client is dropped once that time has run
//   out. What the system took before that window, and what the client's
//   side took into its buffer meanwhile, say nothing of its reading.
//
// - The budget of slow clients. A client is slow once its side has been
//   full and it has taken less than slowRate a second since; the bytes held
//   for slow clients, server-wide, stay within the budget. Past it, the
//   slow clients go in order of what they took over their last period,
//   against the least rate: the one furthest behind first. A stalled client
//   (nothing taken, or the few bytes its system frees now and then) falls
//   behind by its whole period, so the stalled ones go before any that
//   keeps up with the least rate. A client that reads shows it in steps
//   (with its buffer full, its side opens again only once it has room for
//   a segment, or a sixteenth of its buffer), so its period is its least
//   rate's grace: one keeping up takes something within it. Its first span
//   counts what it took from its response's start, so before its first step what it took into
//   its buffer sets a reader apart from a client that never reads.
//
// Not thread-safe: the server holds one behind a lock. Keys are the
// callers' (a connection's address): never dereferenced here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace wexel::http {

class WriteWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Key = const void*;

  struct Settings {
    // The least rate: minRate bytes a second, from `window` after the
    // socket first fills; either 0: no least rate.
    Clock::duration window{};
    int64_t minRate = 0;
    // > 0: the bytes held for slow clients, server-wide.
    uint64_t budget = 0;
    // A client taking less than this a second over its period is slow.
    int64_t slowRate = 0;
  };

  // One look at a client.
  struct Sample {
    Clock::time_point now;
    uint64_t taken = 0;  // what its side has acknowledged of the response
    uint64_t held = 0;   // what the connection still holds for it
    bool full = false;   // its side advertises no room
  };

  struct Decision {
    bool drop = false;             // this client goes (too slow, or shed meanwhile)
    std::vector<Key> shed;         // other clients that go, for the budget
    std::optional<Clock::time_point> next;  // when to look at this client again
  };

  // How often a client is looked at while the budget is kept.
  static constexpr Clock::duration kLook = std::chrono::milliseconds(250);
  // The period of a client without a least rate.
  static constexpr Clock::duration kPeriod = std::chrono::seconds(10);
  // A step counts at most this much of what the client took before: a
  // grace grown from what a client read fast before it stopped would keep
  // it for hours.
  static constexpr uint64_t kMaxStep = uint64_t(1) << 20;

  explicit WriteWatch(Settings s) : s_(s) {}

  // The socket of `k`'s response has filled: watching begins. `segment` is
  // the connection's TCP segment size.
  Decision begin(Key k, const Sample& s, uint64_t segment);
  // A later look. A key no longer watched (shed meanwhile) is dropped.
  Decision look(Key k, const Sample& s);
  // The response is out, or the connection gone (a key not watched: nothing).
  void end(Key k);

  // The bytes held by slow clients now, as last looked at.
  uint64_t heldBySlow() const { return heldSlow_; }

 private:
  struct Client {
    Clock::time_point since;  // the socket first filled
    uint64_t segment = 0;
    // The least rate: until when the client's taking has paid, how far
    // ahead it may pay (zero before the first window has passed), and
    // what it had taken when it last paid.
    std::optional<Clock::time_point> paidUntil;
    Clock::duration grace{};
    uint64_t paidTaken = 0;
    // The budget.
    uint64_t taken = 0;                  // at the last look
    uint64_t held = 0;
    std::optional<uint64_t> shutTaken;   // taken when its side was first seen full
    Clock::time_point rateFrom{}, rateMid{};  // the rate's span: from, and the next start
    uint64_t takenFrom = 0, takenMid = 0;
    bool rotated = false;                // the span no longer counts from the response's start
    bool slow = false;                   // counted in heldSlow_
  };

  Clock::duration periodOf(const Client& c) const;
  double rateOf(const Client& c, Clock::time_point now) const;
  double aheadOf(const Client& c, Clock::time_point now) const;
  bool leastRatePassed(Client& c, const Sample& s);
  void account(Client& c, const Sample& s);
  void keepBudget(Key looking, Clock::time_point now, Decision& d);
  std::optional<Clock::time_point> nextLook(const Client& c, Clock::time_point now) const;
  void forget(std::unordered_map<Key, Client>::iterator it);

  Settings s_;
  std::unordered_map<Key, Client> clients_;
  uint64_t heldSlow_ = 0;
};

}  // namespace wexel::http
