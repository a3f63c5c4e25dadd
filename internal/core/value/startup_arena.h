// The start-up arena: the first few megabytes a program allocates, carved
// from one region offered to the kernel as huge pages.
//
// Starting the language allocates about 1.4 MB in some 9,000 small blocks
// (names, docs, member tables, stacks, the compile's temporaries), and on a
// virtual machine the first write to each fresh 4 KB page of the heap costs
// a fault of 25 to 35 µs: a hundred and more of them, the largest share of
// an empty script's wall time. A huge page costs one fault for 2 MB.
//
// A program opts in by routing its allocation operators here (the terminal
// program does; see cmd/wexel/). Blocks are handed out by bumping a pointer
// and are never reused: a block given back is simply dropped, so at most the
// arena's size is ever held beyond what the heap would hold. Once the arena
// is used up, or for a block above kStartupArenaMaxBlock, the caller takes
// the ordinary heap.
#pragma once

#include <cstddef>

namespace wexel {

constexpr std::size_t kStartupArenaBytes = std::size_t(4) << 20;
constexpr std::size_t kStartupArenaMaxBlock = std::size_t(64) << 10;

// 16-byte aligned storage for `bytes` (at least 1) from the arena, or null
// when the block is larger than kStartupArenaMaxBlock, the arena is used
// up or its region could not be mapped. Thread-safe; never throws.
void* startupArenaAllocate(std::size_t bytes) noexcept;
// Whether p points into the arena's region (a block it handed out).
bool startupArenaOwns(const void* p) noexcept;
// Bytes handed out so far (blocks rounded up to 16), capped at the size.
std::size_t startupArenaUsed() noexcept;

}  // namespace wexel
