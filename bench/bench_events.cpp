// Event dispatch through the loop: an again event whose handler counts and
// posts its next, 10,000 times a round, run by `eventLoopRun` in a send.
// The handler is made by an unrestricted send (the common case: it runs in
// the loop's own activation) or by a send refused file writing (it runs
// under its maker's rights: a nested run per event). Reports the time per
// event (wall time: the events run on the session's worker).
#include <benchmark/benchmark.h>

#include "internal/core/session/event_loop.h"
#include "internal/core/value/word_bits.h"
#include "wexelembed/embed.h"

using namespace wexel;

namespace {

constexpr int kEvents = 10000;

constexpr const char* kPrelude = R"(
TypedObject.newTypeDef^ >xs "Spin" x:.name! x:.fields Int "n" !{} Any "src" !{} drop xs> TypedObject.makeType^
Spin.new^ const: spin
: Spin#onFire o:.n 1 + o:.n! o:.n 10000 < if o:.src.again^ else null EventLoop.inst.pipe >pipe then ;
)";

void BM_AgainEvents(benchmark::State& state) {
  const uint32_t makerMask = uint32_t(state.range(0));
  static bool started = false;
  if (!started) {
    if (Status st = EmbedStartup(); !st) raise(st.error());
    started = true;
  }
  reopenClosedEventLoop();
  Result<ApiSession> s = NewPersistentSession();
  if (!s) raise(s.error());
  ApiSession p = s.value();
  ApiSessionSender host = p.GetSender();
  ApiSessionSender maker = p.GetSender();
  maker.SetSecurityRestrictions(makerMask);
  if (host.Send(kPrelude, 0).second) raise("bench_events: prelude failed");
  if (maker.Send("spin .onFire~ EventAgain.new^ spin.src!", 0).second) raise("bench_events: source failed");
  for (auto _ : state) {
    if (host.Send("0 spin.n! spin.src.again^", 0).second) raise("bench_events: again failed");
    if (auto [out, err] = host.Send("eventLoopRun", 0); err) raise(err->message());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["ns_per_event"] =
      benchmark::Counter(double(state.iterations() * kEvents), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  (void)p.Close();
}
BENCHMARK(BM_AgainEvents)->Arg(0)->Arg(int64_t(SR::FileWrite))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
