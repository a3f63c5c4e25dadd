// The bits a word carries, spelled by name: its flags (WordFlags) and the
// security-restriction bits (SR) that words, members and types carry alike.
// A task's restriction mask holds the SR bits it is refused; a word, member
// or type whose bits meet that mask fails with "operation not allowed".
//
// Everything that registers a member or a word, in any ring, spells its bits
// with these names; nobody keeps a copy of a value.
#pragma once

#include <cstdint>

namespace wexel {

// Word flags, in registration order of the `WordFlags` constants.
namespace WordFlags {
constexpr uint32_t Axiom = 0x1;
constexpr uint32_t Colon = 0x2;
constexpr uint32_t WexelMethod = 0x4;
constexpr uint32_t Defined = 0x8;
constexpr uint32_t Immediate = 0x10;
constexpr uint32_t CompileOnly = 0x20;
constexpr uint32_t CompilerOnly = 0x40;
constexpr uint32_t Hidden = 0x80;
constexpr uint32_t RequiresStackContext = 0x100;
constexpr uint32_t OSContextRestrict = 0x8000;
constexpr uint32_t Type = 0x200;
constexpr uint32_t System = 0x800;
constexpr uint32_t ExecutesInEmitting = 0x1000;
constexpr uint32_t DefinedWord = 0xA;
constexpr uint32_t Defer = 0x2000;
constexpr uint32_t InterpretOnly = 0x4000;

struct Named {
  const char* name;
  uint32_t value;
};
// The sixteen named constants in registration order.
extern const Named kAll[16];
}  // namespace WordFlags

// Security-restriction bits (`SR`). A word, member or type carries the bits
// it needs; a task whose mask meets them is refused.
namespace SR {
constexpr uint32_t ModuleInstall = 0x1;
constexpr uint32_t ModuleImport = 0x2;
constexpr uint32_t FileRead = 0x1000;
constexpr uint32_t FileWrite = 0x2000;
constexpr uint32_t FileSystemRead = 0x4000;
constexpr uint32_t HttpDial = 0x20000;
constexpr uint32_t HttpListen = 0x40000;
constexpr uint32_t Threads = 0x200000;
constexpr uint32_t Db = 0x800000;
constexpr uint32_t Crypto = 0x2000000;
constexpr uint32_t Mask = 0xFFFFFFFF;

// Running external commands: the axiom `sys` and the command members of
// `Sys` and `EventSysExec`. Scripts have no name for this bit (it is not one
// of the SR type's members, so it is not in kAll).
constexpr uint32_t SysExec = 0x8;

// Reading the process environment and the working directory's `.env`: the
// class methods of `Env`. Unnamed for scripts too; a host refuses it in the
// mask it gives a session or a sender (SR.Mask includes it).
constexpr uint32_t Environment = 0x10;

// Changing what every task shares: words, dictionaries, contexts and their
// tables; the session's logger, configuration and search order; the
// process's event loop, key latch, launch lists and bye request. Only a task
// refused nothing may make such a change (as a member's or a setter's bits,
// all of them meet every non-zero mask); reading stays open where a member
// hands out no means to change it. Start-up and system-mode compiles run
// unrestricted. Not a bit of its own, and no name for scripts.
constexpr uint32_t SharedState = Mask;

// The eleven named constants in registration order (the SR type's members).
extern const WordFlags::Named kAll[11];
}  // namespace SR

}  // namespace wexel
