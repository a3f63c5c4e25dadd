// What ring 0 asks of the rings above it, as one record. The engine's
// installCoreHooks hands it down from the embedding start-up, before
// anything runs; until then every field is null, and what a missing hook
// means is said beside its type.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/core/value/published_record.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

// The record names the types of its hooks only, so it sits below the types
// and the fault record that the hooks deal in.
class DictionaryContext;
class Error;
class MethodMetadata;
class Type;
struct RunFault;
struct TypeObjPair;

// The restriction mask of a task. Until the engine hands it down every task
// counts as fully restricted, so restricted members refuse.
using TaskRestrictMaskFn = uint32_t (*)(const Task*) noexcept;

// Gives a task a new restriction mask and returns the one it had. Without
// it a reference that must narrow its caller's rights refuses to run
// ("operation not allowed").
using ExchangeTaskRestrictMaskFn = uint32_t (*)(Task*, uint32_t mask) noexcept;

// Builds the record of a failure raised at (lastOp, ip) in execDC. Never
// fails on missing pieces.
using CaptureRunFaultFn = std::shared_ptr<const RunFault> (*)(Task* task, RunProvider* rp, const Error& raised,
                                                              int64_t lastOp, int64_t ip, DictionaryContext* execDC);

// How a language-defined method runs: its body is the colon entry the record
// names (the compiler's, handed down before any method exists).
using WexelMethodRunFn = void (*)(const MethodMetadata& mm, RunFrame* frame, const TypeObjPair& pair);

// Runs before a type's member tables change, with the type. The compiler's
// attaches the core library's documentation while it waits
// (compiler/doc_file.h), so that the docs reach the members that were there
// at start, not a later replacement; it does nothing the rest of the time.
using BeforeMemberChangeFn = void (*)(const Type* t);

// Runs whenever a host wait asks whether its run is broken
// (BreakScope::requested()), before it waits: the streams' writes out what
// the process's standard output has gathered, so that nothing printed
// waits behind a sleep, a read or a peer. Must not raise, nor wait for a
// lock. Without it nothing is gathered.
using BeforeWaitFn = void (*)() noexcept;

struct ValueHooks {
  TaskRestrictMaskFn taskRestrictMask = nullptr;      // the engine: a task's restriction mask
  ExchangeTaskRestrictMaskFn exchangeTaskRestrictMask = nullptr;  // the engine: a task's mask, replaced
  CaptureRunFaultFn captureRunFault = nullptr;        // the engine: a failure's fault record
  WexelMethodRunFn wexelMethodRun = nullptr;          // the compiler: a language-defined method's call
  BeforeMemberChangeFn beforeMemberChange = nullptr;  // the compiler: the library docs still waiting
  BeforeWaitFn beforeWait = nullptr;                  // the streams: gathered standard output written out
};

namespace detail {
extern constinit PublishedRecord<ValueHooks> gValueHooks;
}  // namespace detail

// Publishes the record (installCoreHooks; a test that swaps one hook
// publishes a changed copy and puts the old one back).
inline void setValueHooks(const ValueHooks& hooks) { detail::gValueHooks.publish(hooks); }
inline const ValueHooks& valueHooks() noexcept { return detail::gValueHooks.get(); }

}  // namespace wexel
