// The first play of a sound: decoding a 3-minute 48 kHz stereo Ogg Vorbis
// file and resampling it to the player's 44.1 kHz, beside sox doing the
// same conversion into a WAV file (sox's time includes writing it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/core/io/sound/sound.h"
#include "tests/unit/support/sound_fixtures.h"

namespace {

const std::string& fixture() {
  static const std::string path = [] {
    std::string p = "/tmp/wexel-bench-tone-3min-48k.ogg";
    if (!wexel::test::writeTone(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 180.0)) {
      std::fprintf(stderr, "bench_sound: cannot write %s\n", p.c_str());
      std::exit(1);
    }
    return p;
  }();
  return path;
}

void BM_FirstPlayOgg3Min(benchmark::State& state) {
  const std::string& p = fixture();
  for (auto _ : state) {
    wexel::Ref<wexel::Sound> s = wexel::NewSound(p);
    auto st = s->StreamerAt(44100);
    benchmark::DoNotOptimize(st->len());
  }
}
BENCHMARK(BM_FirstPlayOgg3Min)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SoxResampleOgg3Min(benchmark::State& state) {
  const std::string& p = fixture();
  if (std::system("command -v sox >/dev/null 2>&1") != 0) {
    state.SkipWithError("sox is not installed (scripts/setup-deps.sh installs it)");
    return;
  }
  std::string cmd = "sox -q " + p + " -r 44100 /tmp/wexel-bench-sox-out.wav";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
  }
  std::remove("/tmp/wexel-bench-sox-out.wav");
}
BENCHMARK(BM_SoxResampleOgg3Min)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(fixture().c_str());
  return 0;
}
