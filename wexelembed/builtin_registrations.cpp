#include "wexelembed/builtins.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "internal/core/lib/collections/collection_types.h"
#include "internal/core/lib/collections/set.h"
#include "internal/core/lib/collections/table.h"
#include "internal/core/compiler/compiler.h"
#include "internal/core/engine/throw.h"
#include "internal/core/langtypes/type_system_types.h"
#include "internal/core/langtypes/word_types.h"
#include "internal/core/lib/io/crypto_types.h"
#include "internal/core/lib/io/fs_types.h"
#include "internal/core/session/http_types.h"
#include "internal/core/lib/io/sound_types.h"
#include "internal/core/lib/io/sql_types.h"
#include "internal/core/lib/io/stream_types.h"
#include "internal/core/numeric/maths.h"
#include "internal/core/numeric/mat_types.h"
#include "internal/core/session/benchmark.h"
#include "internal/core/session/child_tasks.h"
#include "internal/core/session/env_values.h"
#include "internal/core/session/esc_latch.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/session/event_sources.h"
#include "internal/core/session/event_sys_exec.h"
#include "internal/core/session/logging.h"
#include "internal/core/session/module_install.h"
#include "internal/core/session/pipe.h"
#include "internal/core/session/session_types.h"
#include "internal/core/session/sys.h"
#include "internal/core/lib/text/datetime_words.h"
#include "internal/core/text/regex.h"
#include "internal/core/lib/text/string_words.h"
#include "internal/core/value/counters.h"
#include "internal/core/value/error.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/draw/draw_types.h"
#include "internal/core/draw/mat2c.h"
#include "internal/core/engine/object_typed.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/references.h"

namespace wexel {

namespace {

struct BuiltInRegistration {
  const char* family;
  void (*fn)();
};

// In order. Each subsystem appends its own registration function here.
constexpr BuiltInRegistration kBuiltIns[] = {
    {"type system", registerTypeSystemTypes},
    {"primitive types", registerPrimitiveTypes},
    {"proto type", registerProtoType},
    {"lists", registerListTypes},
    {"ranges", registerRangeTypes},
    {"word types", registerWordTypes},
    {"code and data tables", registerCodeDataTableTypes},
    {"security restrictions", registerSRType},
    {"member references", registerReferenceTypes},
    {"data-slot references", registerDTSlotRefType},
    {"throw probe", registerThrowTypes},
    {"maps", registerMapTypes},
    {"record objects", registerObjectTypes},
    {"typed objects and record types", registerTypedObjectTypes},
    {"counters and statistics", registerCounterTypes},
    {"string members", registerStringWordTypes},
    {"sets", registerSetTypes},
    {"tables", registerTableTypes},
    {"maths, noise and random numbers", registerMathsTypes},
    {"regular expressions", registerRegexTypes},
    {"date-times and intervals", registerDateTimeTypes},
    // StringBuilder registers last in this row, below StreamReadWrite.
    {"streams, line-buffer writer and string builder", registerStreamTypes},
    {"files, directories, file information and paths", registerFileSystemTypes},
    {"session", registerSessionTypes},
    {"child tasks", registerPipTypes},
    {"logging", registerLoggingTypes},
    {"environment values and monikers", registerEnvTypes},
    {"sys", registerSysTypes},
    {"event loop and events", registerEventLoopTypes},
    {"pipes", registerPipeTypes},
    {"timer, ticker and again events, stopwatch", registerEventSourceTypes},
    {"escape and function-key subscribers", registerEscFnTypes},
    {"module files", registerModuleFileType},
    {"benchmarks", registerBenchmarkTypes},
    {"external-command events", registerEventSysExecType},
    {"hashes, MACs, key derivation, encodings, keys and ciphers", registerCryptoTypes},
    {"drawing: colours, geometry, palettes, images, blits, pixmaps", registerDrawTypes},
    {"matrices", registerMatrixTypes},
    // Under ProtoMat, and catalogued between the generic and packed matrices.
    {"colour matrix", registerMat2CType},
    {"packed matrices", registerPackedMatrixTypes},
    {"vectors", registerVecTypes},
    {"least squares", registerLeastSquaresTypes},
    {"sound and sound player", registerSoundTypes},
    // The data-source operand may be a Moniker, which the session layer owns.
    {"SQL databases", [] { registerSqlTypes(dsnFromStackCell); }},
    {"HTTP messages, client and server", registerHttpTypes},
};

std::recursive_mutex gRegisterMu;
std::atomic<bool> gRegistered{false};
bool gRunning = false;  // guarded by gRegisterMu
// The failure of a list that stopped part-way (guarded by gRegisterMu). The
// list cannot run again (its first types are catalogued), and a later call
// must not report a half-registered type system as ready.
const Error* gFailure = nullptr;  // immortal once set

}  // namespace

namespace {

// Runs one family; a failure is kept (the lists cannot run again: their
// first types are catalogued) and raised as "built-in type registration %q
// failed: %s". Called under gRegisterMu.
void runFamily(const char* family, void (*fn)()) {
  try {
    fn();
  } catch (...) {
    gRunning = false;
    std::string why = "unknown failure";
    try {
      throw;
    } catch (const Fault& f) {
      why = f.message();
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
    }
    gFailure = new Error(format("built-in type registration %q failed: %s", family, why));
    throw;
  }
}

std::atomic<bool> gProgramRegistered{false};

}  // namespace

void RegisterBuiltInTypes() {
  if (gRegistered.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lk(gRegisterMu);
  if (gFailure) raise(*gFailure);
  // Other threads wait on the lock until the list has run; a registration
  // that itself asks for the built-ins (on this thread) returns at once.
  if (gRegistered.load(std::memory_order_relaxed) || gRunning) return;
  gRunning = true;
  for (const BuiltInRegistration& r : kBuiltIns) runFamily(r.family, r.fn);
  gRunning = false;
  gRegistered.store(true, std::memory_order_release);
}

void RegisterProgramTypes(std::span<const ProgramTypeFamily> families) {
  if (families.empty() || gProgramRegistered.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lk(gRegisterMu);
  if (gFailure) raise(*gFailure);
  if (gProgramRegistered.load(std::memory_order_relaxed) || gRunning) return;
  gRunning = true;
  for (const ProgramTypeFamily& r : families) runFamily(r.family, r.fn);
  gRunning = false;
  gProgramRegistered.store(true, std::memory_order_release);
}

}  // namespace wexel
