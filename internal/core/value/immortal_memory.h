// Storage for records that live for the whole process: words, types and
// member records (made immortal and never freed; values, frames and
// lock-free readers point at them).
//
// They are made by the thousand at start-up (the built-in words, types and
// members) and one per definition while a script compiles, and a fresh page
// is the dearest thing a program touches early (a fault per page, about
// 20 µs on a virtual machine). So they are packed into large regions
// offered to the kernel as huge pages, one fault bringing 2 MB: the
// start-up arena's first (startup_arena.h) while it has room, then regions
// of their own.
// A record is never given back; a record refused before it was shared
// (a member added twice) stays where it is.
//
// Under the sanitizers the records come from the ordinary heap, so the
// checks see them.
#pragma once

#include <cstddef>

namespace wexel {

// 16-byte aligned storage for one immortal record. Throws std::bad_alloc.
void* immortalAllocate(std::size_t bytes);
// A record that was never shared; nothing happens outside the sanitizers.
void immortalRelease(void* p) noexcept;

}  // namespace wexel

// Class-scope allocation functions for an immortal record type.
#define WEXEL_IMMORTAL_STORAGE                                                               \
  static void* operator new(std::size_t bytes) { return ::wexel::immortalAllocate(bytes); } \
  static void operator delete(void* p) noexcept { ::wexel::immortalRelease(p); }
