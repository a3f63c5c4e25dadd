// wexel-evloop [-latch CODES] [-break MS] [-after SCRIPT] [-timeout SECONDS] SETUP ROOT
//   Drives the process's event loop end to end, as a front-end does: a
//   persistent session sends the set-up script SETUP, then runs the event
//   loop on the colon word ROOT on this thread; meanwhile a key thread feeds
//   the comma-separated key CODES into the Escape/function-key latch. When
//   the root word returns, the script SCRIPT is sent. With -break, the
//   session is broken (as Ctrl+B does) MS milliseconds after the loop starts. Outputs of the sends
//   and of the handlers go to standard output in that order; a failed send
//   prints "ERROR: <text>" and ends with status 1. A loop still running
//   after SECONDS (default 10) prints "TIMEOUT" and ends with status 3.
//
//   Test helpers for scripts: the type TestProbe, local to the session's
//   module, so a set-up script can define handler methods on it
//   (": TestProbe#onTick ... ;") and make receivers with TestProbe.new^.
//     TestProbe.new^      ( -- probe )
//     TestProbe.ms^       ( n -- interval )  an Interval of n milliseconds
//     TestProbe.nowMs^    ( -- n )           monotonic milliseconds
//     TestProbe.inPast^   ( -- instant )     a DateTime one hour ago
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/value/run_frame.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/session/esc_latch.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/session/session.h"
#include "internal/core/text/datetime.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/type.h"
#include "wexelembed/embed.h"

using namespace wexel;

namespace {

struct TestProbe final : Object {
  static constexpr const char* kHostName = "TestProbe";
  TestProbe() : Object(classIdOf<TestProbe>(), 0) {}
};

[[noreturn]] void finish(int status) {
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // Timer threads of a script may still run: end without static teardown.
  std::_Exit(status);
}

void sendOrDie(Session* s, const std::string& script) {
  auto [out, err] = s->send(script, 0, 0);
  std::cout << out << std::flush;
  if (err) {
    std::cout << (out.empty() || out.back() == '\n' ? "" : "\n") << "ERROR: " << err->message() << "\n";
    finish(1);
  }
}

std::vector<int64_t> parseCodes(const std::string& text) {
  std::vector<int64_t> codes;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) codes.push_back(std::stoll(item));
  return codes;
}

}  // namespace

int main(int argc, char** argv) {
  std::string latch, after;
  int timeoutS = 10;
  int breakMs = -1;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-latch" && i + 1 < argc) latch = argv[++i];
    else if (a == "-after" && i + 1 < argc) after = argv[++i];
    else if (a == "-timeout" && i + 1 < argc) timeoutS = std::atoi(argv[++i]);
    else if (a == "-break" && i + 1 < argc) breakMs = std::atoi(argv[++i]);
    else pos.push_back(a);
  }
  if (pos.size() != 2) {
    std::fprintf(stderr, "usage: wexel-evloop [-latch CODES] [-break MS] [-after SCRIPT] [-timeout SECONDS] SETUP ROOT\n");
    return 2;
  }
  try {
    if (Status st = EmbedStartup(); !st) raise(st.error());
    SessionOptions opts{SessionKindLocal, true, 0};
    Result<Ref<Session>> made = NewSession(&opts);
    if (!made) {
      std::fprintf(stderr, "wexel-evloop: %s\n", made.error().message().c_str());
      return 1;
    }
    Ref<Session> s = made.value();
    Status reg = s->RegisterTypes({NewTypeReg<TestProbe>("TestProbe", [](Type* t) {
      t->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
        f->ds().Push(Value::object(makeRef<TestProbe>()));
      });
      t->registerNativeClassMethod("ms", [](RunFrame* f, const TypeObjPair&) {
        Value n = f->ds().Pop();
        if (!n.isInt()) raiseTypeMismatch("Int", n);
        f->ds().Push(IntervalValue(n.asInt() * kMillisecond));
      });
      t->registerNativeClassMethod("nowMs", [](RunFrame* f, const TypeObjPair&) {
        f->ds().Push(Value::integer(monotonicNanos() / kMillisecond));
      });
      t->registerNativeClassMethod("inPast", [](RunFrame* f, const TypeObjPair&) {
        Value now = dateTimeNow();
        f->ds().Push(dateTimeAdd(*now.asDateTime(), -kHour));
      });
    })});
    if (!reg) {
      std::fprintf(stderr, "wexel-evloop: %s\n", reg.error().message().c_str());
      return 1;
    }
    Result<Ref<TextWriter>> w = NewTextWriterFromWriter(std::make_shared<OsFile>(1, "stdout", false));
    if (w) s->SetStdout(Value::object(w.value()));
    GetEventLoop();  // made before the loop's thread starts, as the front-ends do

    sendOrDie(s.get(), pos[0]);

    std::thread([timeoutS] {
      std::this_thread::sleep_for(std::chrono::seconds(timeoutS));
      std::cout << "TIMEOUT\n";
      finish(3);
    }).detach();
    if (!latch.empty()) {
      std::vector<int64_t> codes = parseCodes(latch);
      std::thread([codes] {
        for (int64_t c : codes) LatchEscFn(c);
      }).detach();
    }
    if (breakMs >= 0) {
      std::thread([breakMs, sess = s] {
        std::this_thread::sleep_for(std::chrono::milliseconds(breakMs));
        sess->Break();
      }).detach();
    }
    Status st = s->RunEventLoop(pos[1]);
    if (!st) {
      std::cout << "ERROR: " << st.error().message() << "\n";
      finish(1);
    }
    if (!after.empty()) sendOrDie(s.get(), after);
    (void)s->Close();
    finish(0);
  } catch (const Fault& f) {
    std::cout << "ERROR: " << f.message() << "\n";
    finish(1);
  }
}
