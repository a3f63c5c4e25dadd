#include "wexelhost/process.h"

#include <fcntl.h>
#include <gperftools/profiler.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/io/shared_library.h"
#include "internal/core/io/stream/process_stdout.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/value/value.h"

namespace wexel::host {

namespace {

// The session's standard-error writer, flushed on every exit.
Ref<TextWriter> gSessionStderr;

// The CPU profiler is loaded only when -cpuprofile asks for it.
constinit SharedLibrary gProfiler{"libprofiler.so.0", "the CPU profiler library libprofiler"};
bool gProfiling = false;

}  // namespace

namespace {

// What standard output still gathered at the exit and could not write.
std::optional<std::string> gStdoutLoss;

// Hands standard output over, first of all that the exit writes: within
// its patience, and held from then on, so no thread writes on past it and
// what is said on standard error comes after it.
void handOverStdout() {
  if (std::optional<std::string> lost = flushAndHoldProcessStdout()) gStdoutLoss = std::move(lost);
}

}  // namespace

void exitNow(int status) {
  handOverStdout();
  // A terminate or hang-up ends the process while scripts may still be
  // writing: what their files and logs buffer is handed over all the same,
  // and the writers stay held until the end so that no task writes on
  // past the flush and leaves a part of a line behind.
  const std::vector<std::string> lost = FlushAndHoldOpenFileWriters();
  if (gSessionStderr) {
    try {
      gSessionStderr->Flush();
    } catch (...) {
      // A standard error that cannot be written cannot report it either.
    }
  }
  std::fflush(stdout);
  if (gStdoutLoss) std::fprintf(stderr, "%s\n", gStdoutLoss->c_str());
  for (const std::string& line : lost) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

void fail(const std::string& text, int status) {
  handOverStdout();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  exitNow(status);
}

void attachProcessStderr(const ApiSession& session) {
  gSessionStderr = NewStderrTextWriter();
  session.SetStderr(Value::object(gSessionStderr));
}

Status startCpuProfile(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  ::close(fd);
  if (!gProfiler.load()) return Error("cpuprofile: " + gProfiler.failure());
  if (!gProfiler.function<decltype(&ProfilerStart)>("ProfilerStart")(path.c_str()))
    return Error("cpuprofile: cannot start the CPU profiler on " + path);
  gProfiling = true;
  return {};
}

void stopCpuProfile() {
  if (gProfiling) gProfiler.function<decltype(&ProfilerStop)>("ProfilerStop")();
  gProfiling = false;
}

}  // namespace wexel::host
