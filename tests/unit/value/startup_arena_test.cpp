// The start-up arena hands out disjoint, aligned blocks from one region
// until it is used up, refuses large blocks, and knows its own pointers.
// The arena is one per process: the test uses it alone, in one order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "internal/core/value/startup_arena.h"

namespace wexel {
namespace {

TEST(StartupArena, BlocksUntilUsedUpThenTheHeap) {
  // Sizes at the edges: empty, one byte, a round size, the largest block.
  struct Case {
    std::size_t bytes;
    bool fromArena;
  } cases[] = {
      {0, true}, {1, true}, {16, true}, {17, true}, {kStartupArenaMaxBlock, true}, {kStartupArenaMaxBlock + 1, false},
  };
  for (const Case& c : cases) {
    const std::size_t before = startupArenaUsed();
    void* p = startupArenaAllocate(c.bytes);
    EXPECT_EQ(p != nullptr, c.fromArena) << c.bytes;
    if (!p) continue;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << c.bytes;
    EXPECT_TRUE(startupArenaOwns(p)) << c.bytes;
    EXPECT_TRUE(startupArenaOwns(static_cast<char*>(p) + (c.bytes ? c.bytes - 1 : 0))) << c.bytes;
    EXPECT_GE(startupArenaUsed() - before, std::max<std::size_t>(c.bytes, 1)) << c.bytes;
    std::memset(p, 0xA5, c.bytes);
  }
  int onStack = 0;
  auto onHeap = std::make_unique<int>(0);
  EXPECT_FALSE(startupArenaOwns(nullptr));
  EXPECT_FALSE(startupArenaOwns(&onStack));
  EXPECT_FALSE(startupArenaOwns(onHeap.get()));

  // Threads allocating at once get disjoint blocks.
  constexpr int kThreads = 4, kBlocks = 500;
  std::vector<std::vector<char*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kBlocks; ++i) {
        auto* p = static_cast<char*>(startupArenaAllocate(48));
        ASSERT_NE(p, nullptr);
        std::memset(p, t, 48);
        got[size_t(t)].push_back(p);
      }
    });
  for (std::thread& th : threads) th.join();
  std::vector<char*> all;
  for (int t = 0; t < kThreads; ++t) {
    for (char* p : got[size_t(t)]) EXPECT_EQ(p[0], char(t)) << "a block written by two threads";
    all.insert(all.end(), got[size_t(t)].begin(), got[size_t(t)].end());
  }
  std::sort(all.begin(), all.end());
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i] - all[i - 1], 48) << "overlapping blocks";

  // Used up: every later block is refused, the used count stays at the size,
  // and the blocks handed out are still the arena's.
  while (startupArenaAllocate(kStartupArenaMaxBlock)) {
  }
  EXPECT_EQ(startupArenaAllocate(1), nullptr);
  EXPECT_EQ(startupArenaUsed(), kStartupArenaBytes);
  EXPECT_TRUE(startupArenaOwns(all.front()));
}

}  // namespace
}  // namespace wexel
