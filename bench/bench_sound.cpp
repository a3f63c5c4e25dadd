// The first play of a sound: decoding a 3-minute 48 kHz stereo Ogg Vorbis
// file and resampling it to the player's 44.1 kHz, beside sox doing the
// same conversion into a WAV file (sox's time includes writing it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "internal/core/io/sound/sound.h"
#include "tests/unit/support/sound_fixtures.h"

namespace {

// This run's own folder under $TMPDIR (or /tmp), made on first use and
// removed at the end, so that two runs at once never touch each other's
// files.
std::string gScratch;

const std::string& scratch() {
  if (gScratch.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/wexel-bench-sound-XXXXXX";
    if (!mkdtemp(dir.data())) {
      std::fprintf(stderr, "bench_sound: cannot make a folder %s\n", dir.c_str());
      std::exit(1);
    }
    gScratch = dir;
  }
  return gScratch;
}

const std::string& fixture() {
  static const std::string path = [] {
    std::string p = scratch() + "/tone-3min-48k.ogg";
    if (!wexel::test::writeTone(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 180.0)) {
      std::fprintf(stderr, "bench_sound: cannot write %s\n", p.c_str());
      std::filesystem::remove_all(gScratch);
      std::exit(1);
    }
    return p;
  }();
  return path;
}

// A path for the shell, in single quotes.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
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
  std::string out = scratch() + "/sox-out.wav";
  std::string cmd = "sox -q " + shellQuoted(p) + " -r 44100 " + shellQuoted(out);
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
  }
  std::remove(out.c_str());
}
BENCHMARK(BM_SoxResampleOgg3Min)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gScratch.empty()) std::filesystem::remove_all(gScratch);
  return 0;
}
