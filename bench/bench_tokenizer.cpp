// Tokenizer throughput: reads a generated ~10 MB Wexel source token by
// token and reports bytes per second. The source mixes what real scripts
// hold: colon definitions, numbers of every form, strings with escapes,
// raw strings, rune literals, comments and member paths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "internal/core/tokenizer/tokenizer.h"

namespace {

std::string makeSource(size_t targetBytes) {
  static const char* const kChunks[] = {
      "// square: ( n -- n*n ) the documentation of the next word\n",
      ": square dup * ;\n",
      ": sum-to ( n -- sum ) 0 swap 1 + 0 do i + loop ;\n",
      "42 -17 3.25 1e3 0x1F 0b1011 1_000_000 18446744073709551615u .5 -0.125\n",
      "\"hello, world\\n\" \"caf\\u00e9 \\x41\" `raw text with \\ no escapes`\n",
      "'a' '\\n' '\\u00e9' true false null\n",
      "obj.name x:obj.count! list@() map@{} t:dup str::len a\\b\n",
      "/* a block comment\n   over two lines */ \"tail\" print\n",
      "# a hash comment in column one\n",
      "\tvar: counter 10 counter ! counter @ 1 + counter !\n",
      "\xce\xbb-word \xc3\xa9t\xc3\xa9 \xe2\x86\x92 caf\xc3\xa9 \n",
  };
  std::string s;
  s.reserve(targetBytes + 256);
  size_t i = 0;
  while (s.size() < targetBytes) {
    s += kChunks[i % (sizeof kChunks / sizeof kChunks[0])];
    ++i;
  }
  return s;
}

const std::string& source() {
  static const std::string s = makeSource(10u << 20);
  return s;
}

void BM_TokenizeSource(benchmark::State& state) {
  const std::string& src = source();
  int64_t tokens = 0;
  for (auto _ : state) {
    // Copying the 10 MB text into the parser's source is not tokenizing.
    state.PauseTiming();
    wexel::Ref<wexel::Parser> p = wexel::NewParserFromString(src);
    state.ResumeTiming();
    for (;;) {
      wexel::Result<wexel::Token> t = p->NextToken();
      if (!t) {
        state.SkipWithError(t.error().message().c_str());
        return;
      }
      if (t.value().Type == wexel::TokenEOF) break;
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
  state.counters["tokens"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TokenizeSource)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
