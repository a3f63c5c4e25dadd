// Chan<T>: the one blocking queue of the system (pipes, the event queue,
// worker queues, reply slots). Bounded; capacity 0 is a true rendezvous (a
// send completes only when a receiver has taken the item). Close lets
// receivers drain what is queued, then they see the end; sending on a
// closed channel fails. The waits of the ...HearingBreak forms end on a
// break of the run on the waiting thread (RunWait, value/break_scope.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "internal/core/value/break_scope.h"

namespace wexel {

enum class ChanStatus { Ok, Closed, Timeout, Empty, Full, Broken };

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  size_t capacity() const noexcept { return cap_; }

  // Blocks until the item is queued (or taken, for capacity 0). Closed:
  // returns Closed and drops the item.
  ChanStatus Send(T v) { return sendWaiting(v, nullptr, false); }
  template <class Clock, class Dur>
  ChanStatus SendUntil(T v, std::chrono::time_point<Clock, Dur> deadline) {
    auto d = std::chrono::time_point_cast<std::chrono::steady_clock::duration>(
        std::chrono::steady_clock::now() + (deadline - Clock::now()));
    return sendWaiting(v, &d, false);
  }
  // As Send, but a break of the run on this thread ends the wait for room
  // (or for a receiver): Broken, and the item stays in `v`, not sent.
  ChanStatus SendHearingBreak(T& v) { return sendWaiting(v, nullptr, true); }
  // Never blocks: Full when there is no room (or no waiting receiver).
  ChanStatus TrySend(T v) {
    std::unique_lock<std::mutex> lk(mu_);
    if (closed_) return ChanStatus::Closed;
    if (cap_ == 0) {
      if (waitingReceivers_ <= handoffs_) return ChanStatus::Full;
      q_.push_back(std::move(v));
      ++handoffs_;
      recvCv_.notify_one();
      return ChanStatus::Ok;
    }
    if (q_.size() >= cap_) return ChanStatus::Full;
    q_.push_back(std::move(v));
    recvCv_.notify_one();
    return ChanStatus::Ok;
  }

  // Never blocks: queues the item even beyond the capacity. For the one
  // reader of a queue posting into it (waiting there would wait for itself).
  // A rendezvous channel has no queue to grow: it sends as Send does.
  ChanStatus SendOverCapacity(T v) {
    if (cap_ == 0) return Send(std::move(v));
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return ChanStatus::Closed;
    q_.push_back(std::move(v));
    recvCv_.notify_one();
    return ChanStatus::Ok;
  }

  // Puts a just-received item back at the head, for a receiver that was
  // told to stop while it waited and must not lose what it took. Refused
  // (false) by a rendezvous channel, whose sender has already moved on.
  bool Unreceive(T v) {
    if (cap_ == 0) return false;
    std::lock_guard<std::mutex> lk(mu_);
    q_.push_front(std::move(v));
    recvCv_.notify_one();
    return true;
  }

  // Takes back the first queued item that `match` picks, before any
  // receiver has it: true when there was one. A rendezvous channel hands
  // its items straight to a receiver and has none to take back.
  template <class Pred>
  bool Withdraw(Pred match) {
    if (cap_ == 0) return false;
    std::optional<T> gone;  // dropped after the lock
    std::unique_lock<std::mutex> lk(mu_);
    for (auto it = q_.begin(); it != q_.end(); ++it) {
      if (!match(*it)) continue;
      gone.emplace(std::move(*it));
      q_.erase(it);
      sendCv_.notify_all();
      lk.unlock();
      return true;
    }
    return false;
  }

  // Blocks until an item arrives; nullopt once closed and drained.
  std::optional<T> Recv() { return recvWaiting(nullptr, nullptr, false); }
  template <class Clock, class Dur>
  std::optional<T> RecvUntil(std::chrono::time_point<Clock, Dur> deadline, ChanStatus* st = nullptr) {
    auto d = std::chrono::time_point_cast<std::chrono::steady_clock::duration>(
        std::chrono::steady_clock::now() + (deadline - Clock::now()));
    return recvWaiting(&d, st, false);
  }
  // As Recv, but a break of the run on this thread ends the wait: nullopt
  // with Broken. An item that came with the break is taken (Ok).
  std::optional<T> RecvHearingBreak(ChanStatus* st = nullptr) { return recvWaiting(nullptr, st, true); }
  std::optional<T> TryRecv(ChanStatus* st = nullptr) {
    std::unique_lock<std::mutex> lk(mu_);
    if (!q_.empty()) return takeLocked(st);
    if (st) *st = closed_ ? ChanStatus::Closed : ChanStatus::Empty;
    return std::nullopt;
  }

  void Close() {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
    recvCv_.notify_all();
    sendCv_.notify_all();
  }
  bool closed() const {
    std::lock_guard<std::mutex> lk(mu_);
    return closed_;
  }
  size_t Len() const {
    std::lock_guard<std::mutex> lk(mu_);
    return q_.size();
  }

 private:
  using TP = std::chrono::steady_clock::time_point;

  // Moves out of `v` only when the item is sent.
  ChanStatus sendWaiting(T& v, const TP* deadline, bool hearBreak) {
    std::unique_lock<std::mutex> lk(mu_);
    if (cap_ == 0) {
      // Rendezvous: wait for a receiver that has not been promised an item.
      if (ChanStatus st = waitFor(lk, sendCv_, deadline, hearBreak, [&] { return closed_ || waitingReceivers_ > handoffs_; });
          st != ChanStatus::Ok)
        return st;
      if (closed_) return ChanStatus::Closed;
      q_.push_back(std::move(v));
      ++handoffs_;
      uint64_t my = ++sendSeq_;
      recvCv_.notify_all();
      // Complete only once the item is taken (or the channel closes).
      sendCv_.wait(lk, [&] { return takenSeq_ >= my || closed_; });
      return ChanStatus::Ok;
    }
    if (ChanStatus st = waitFor(lk, sendCv_, deadline, hearBreak, [&] { return closed_ || q_.size() < cap_; });
        st != ChanStatus::Ok)
      return st;
    if (closed_) return ChanStatus::Closed;
    q_.push_back(std::move(v));
    recvCv_.notify_one();
    return ChanStatus::Ok;
  }

  std::optional<T> recvWaiting(const TP* deadline, ChanStatus* st, bool hearBreak) {
    std::unique_lock<std::mutex> lk(mu_);
    ++waitingReceivers_;
    if (cap_ == 0) sendCv_.notify_all();
    ChanStatus waited = waitFor(lk, recvCv_, deadline, hearBreak, [&] { return !q_.empty() || closed_; });
    --waitingReceivers_;
    if (waited != ChanStatus::Ok) {
      if (st) *st = waited;
      return std::nullopt;
    }
    if (q_.empty()) {
      if (st) *st = ChanStatus::Closed;
      return std::nullopt;
    }
    return takeLocked(st);
  }

  std::optional<T> takeLocked(ChanStatus* st) {
    std::optional<T> v(std::move(q_.front()));
    q_.pop_front();
    if (cap_ == 0) {
      --handoffs_;
      ++takenSeq_;
    }
    sendCv_.notify_all();
    if (st) *st = ChanStatus::Ok;
    return v;
  }

  // Ok once `p` holds; Timeout or Broken when the deadline or a break
  // (heard only when hearBreak) came first.
  template <class Pred>
  static ChanStatus waitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, const TP* deadline,
                            bool hearBreak, Pred p) {
    if (!hearBreak) {
      if (!deadline) {
        cv.wait(lk, p);
        return ChanStatus::Ok;
      }
      return cv.wait_until(lk, *deadline, p) ? ChanStatus::Ok : ChanStatus::Timeout;
    }
    switch (waitOnCondition(lk, cv, p, deadline ? *deadline : TP::max())) {
      case WaitEnd::Ready: return ChanStatus::Ok;
      case WaitEnd::TimedOut: return ChanStatus::Timeout;
      case WaitEnd::Broken: break;
    }
    return ChanStatus::Broken;
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable recvCv_, sendCv_;
  std::deque<T> q_;
  bool closed_ = false;
  size_t waitingReceivers_ = 0;
  size_t handoffs_ = 0;  // rendezvous items queued for waiting receivers
  uint64_t sendSeq_ = 0, takenSeq_ = 0;
};

}  // namespace wexel
