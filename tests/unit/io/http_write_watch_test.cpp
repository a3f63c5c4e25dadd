// The server's watch over clients taking their responses, driven by a fake
// clock and simulated clients: each has a receive buffer that its program
// empties at its own rate, and its side opens again only in steps (once a
// segment's room is free), as a real client's does, so that a slow reader
// shows nothing between its steps. The looks come as the server's would.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "internal/core/io/http/write_watch.h"

namespace wexel::http {
namespace {

using namespace std::chrono_literals;
using Clock = WriteWatch::Clock;

constexpr uint64_t kBody = uint64_t(8) << 20;
constexpr uint64_t kSegment = 65483;  // the loopback's: the steps are long
constexpr uint64_t kBudget = uint64_t(256) << 20;

struct SimClient {
  double rate = 0;            // what its program reads a second
  uint64_t buffer = 0;        // its receive buffer
  Clock::duration arrive{};   // when its response fills the socket
  // State.
  bool begun = false, gone = false;
  uint64_t acked = 0, inBuffer = 0;
  double readCredit = 0;
  Clock::duration goneAt{};

  // A segment is at most half the largest window the client showed.
  uint64_t step() const { return std::max(std::min(kSegment, buffer / 2), buffer / 16); }
  bool full() const { return buffer - inBuffer < step(); }
  // Its side takes what the sender sends into the room it shows.
  void fill() {
    const uint64_t room = std::min(buffer - inBuffer, kBody - acked);
    acked += room;
    inBuffer += room;
  }
  void advance(double secs) {
    readCredit += rate * secs;
    const uint64_t n = std::min<uint64_t>(inBuffer, uint64_t(readCredit));
    readCredit -= double(n);
    inBuffer -= n;
    if (!full()) fill();
  }
  WriteWatch::Sample sample(Clock::time_point now) const { return {now, acked, kBody - acked, full()}; }
  bool whole() const { return acked == kBody; }
};

struct Group {
  const char* what;
  int count;
  double rate;
  uint64_t buffer;
  Clock::duration arrive;  // the first; the others `spacing` apart
  bool mayGo;              // may be dropped before its body is whole
  bool mustGo;             // must be gone by the end (when not whole)
  int keep = -1;           // >= 0: about this many kept (one more or less)
  Clock::duration goneBy = Clock::duration::max();  // the dropped ones went before this
  Clock::duration spacing = 1ms;
};

struct Case {
  const char* name;
  std::vector<Group> groups;
  Clock::duration run;
};

// Runs the clients, a look at each every quarter second; checks after each
// round that the slow clients' bytes keep within the budget (the last one
// may pass it alone).
std::vector<std::vector<SimClient>> simulate(const Case& c, WriteWatch& w) {
  std::vector<std::vector<SimClient>> groups;
  for (const Group& g : c.groups) {
    groups.emplace_back(size_t(g.count));
    for (int i = 0; i < g.count; ++i) {
      SimClient& s = groups.back()[size_t(i)];
      s.rate = g.rate;
      s.buffer = g.buffer;
      s.arrive = g.arrive + i * g.spacing;
    }
  }
  const Clock::time_point t0{};
  auto goByKey = [&](WriteWatch::Key k, Clock::duration at) {
    SimClient* s = static_cast<SimClient*>(const_cast<void*>(k));
    s->gone = true;
    s->goneAt = at;
  };
  const Clock::duration tick = WriteWatch::kLook;
  for (Clock::duration t{}; t < c.run; t += tick) {
    for (auto& g : groups) {
      for (SimClient& s : g) {
        if (s.gone || s.whole() || t < s.arrive) continue;
        WriteWatch::Decision d;
        if (!s.begun) {
          s.begun = true;
          s.fill();
          d = w.begin(&s, s.sample(t0 + t), kSegment);
        } else {
          s.advance(std::chrono::duration<double>(tick).count());
          if (s.whole()) {
            w.end(&s);
            continue;
          }
          d = w.look(&s, s.sample(t0 + t));
        }
        if (d.drop) goByKey(&s, t);
        for (WriteWatch::Key k : d.shed) goByKey(k, t);
      }
    }
    EXPECT_LE(w.heldBySlow(), kBudget + kBody) << c.name << " at " << std::chrono::duration<double>(t).count();
  }
  return groups;
}

TEST(WriteWatch, ShedsStalledClientsAndKeepsEveryOneThatReads) {
  const Group stalled600{"stalled", 600, 0, 4608, 0s, true, true};
  const Group stalled2000{"stalled", 2000, 0, 4608, 0s, true, true};
  // Their responses come out over 20 s (the script makes them one by one),
  // so the stalled clients kept within the budget keep being replaced.
  Group stalledOver20s = stalled2000;
  stalledOver20s.what = "stalled, coming over 20 s";
  stalledOver20s.spacing = 10ms;
  // Its system frees a little of its buffer now and then.
  const Group trickling600{"stalled, trickling 100 B/s", 600, 100, 4608, 0s, true, true};
  const Group r2k{"reader 2 KB/s", 1, 2000, 131072, 2s, false, false};
  const Group r5k{"reader 5 KB/s", 1, 5000, 131072, 2s, false, false};
  const Group r50k{"reader 50 KB/s", 1, 50000, 131072, 2s, false, false};
  const Group fast{"reader 10 MB/s", 1, 10e6, 6 << 20, 3s, false, false};
  const Case cases[] = {
      {"600 stalled, honest readers", {stalled600, r2k, r5k, r50k}, 200s},
      {"2000 stalled, honest readers", {stalled2000, r2k, r5k, r50k}, 200s},
      {"600 trickling stalled, honest readers", {trickling600, r2k, r5k, r50k}, 200s},
      {"2000 stalled coming over 20 s, honest readers", {stalledOver20s, r2k, r5k, r50k}, 200s},
      // Above the least rate but slow: within the budget; those kept
      // keep up, shed as they came, never dropped later.
      {"600 readers at 1.5 KB/s",
       {{"reader 1.5 KB/s", 600, 1500, 131072, 0s, true, false, int(kBudget / kBody), 10s}},
       120s},
      {"a fast reader among stalled ones",
       {{"stalled", 600, 0, 4608, 0s, true, false, int(kBudget / kBody)}, fast},
       30s},
      // Nothing over the budget: the least rate drops the one that takes
      // nothing once its grace (the window and a step) has passed.
      {"one stalled client alone", {{"stalled", 1, 0, 4608, 0s, true, true}}, 150s},
  };
  for (const Case& c : cases) {
    WriteWatch w({10s, 1024, kBudget, 64 << 10});
    const auto groups = simulate(c, w);
    for (size_t i = 0; i < groups.size(); ++i) {
      const Group& g = c.groups[i];
      int gone = 0;
      for (const SimClient& s : groups[i]) {
        gone += s.gone;
        if (s.gone) {
          EXPECT_LT(s.goneAt, g.goneBy) << c.name << ": " << g.what;
        }
      }
      if (!g.mayGo) {
        EXPECT_EQ(gone, 0) << c.name << ": " << g.what;
      }
      if (g.keep >= 0) {
        EXPECT_NEAR(g.count - gone, g.keep, 1) << c.name << ": " << g.what;
      }
      if (g.mustGo) {
        for (const SimClient& s : groups[i]) EXPECT_TRUE(s.gone || s.whole()) << c.name << ": " << g.what;
      }
    }
  }
}

// Who is shed first: the stalled clients before any that reads, though it
// came first, and among them the one idle longest; and the one that passes
// the budget alone stays.
TEST(WriteWatch, OrderOfShedding) {
  {
    // The one that passes the budget alone stays.
    WriteWatch w({10s, 1024, kBody / 2, 64 << 10});
    const auto groups = simulate({"alone", {{"r", 1, 2000, 131072, 0s, false, false}}, 60s}, w);
    EXPECT_FALSE(groups[0][0].gone);
  }
  {
    // Two stalled and a reader past its first step: the older stalled one
    // goes when a third stalled client comes; the reader, though older, stays.
    WriteWatch w({10s, 1024, 3 * kBody - 1, 64 << 10});
    const auto groups = simulate({"order",
                                  {{"reader", 1, 5000, 131072, 0s, false, false},
                                   {"stalled early", 1, 0, 4608, 20s, true, true},
                                   {"stalled late", 1, 0, 4608, 25s, false, false},
                                   {"stalled last", 1, 0, 4608, 30s, false, false}},
                                  35s},
                                 w);
    EXPECT_TRUE(groups[1][0].gone);
    EXPECT_EQ(groups[1][0].goneAt, 30s);
  }
}

}  // namespace
}  // namespace wexel::http
