// Raw code cells on the inner interpreter: bad opcodes, operands, branch
// offsets, module ids and execution tokens must all end in a fault, never a
// crash. Input bytes become cells: a byte below 0xF0 is a cell of its own
// value (most opcodes), 0xF0..0xF7 takes the next 2 bytes, 0xF8..0xFB the
// next 4 and 0xFC..0xFF the next 8, as a signed little-endian number.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "tests/fuzz/fuzz_support.h"

using namespace wexel;

namespace {

int64_t nextCell(const uint8_t*& p, const uint8_t* end) {
  uint8_t b = *p++;
  size_t width = b < 0xF0 ? 0 : b < 0xF8 ? 2 : b < 0xFC ? 4 : 8;
  if (width == 0) return b;
  uint8_t bytes[8] = {};
  size_t n = std::min(width, size_t(end - p));
  std::memcpy(bytes, p, n);
  p += n;
  if (width == 2) return int16_t(uint16_t(bytes[0] | bytes[1] << 8));
  uint64_t u = 0;
  for (size_t i = width; i-- > 0;) u = u << 8 | bytes[i];
  return width == 4 ? int64_t(int32_t(uint32_t(u))) : int64_t(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::initGlobalEnvOnce();
  Ref<Task> task = CreateLocalTask();
  task->restrict = SR::Mask;
  DictionaryContext* dc = task->dc;
  const int64_t start = dc->ct()->Len();
  const int64_t room = dc->ct()->MaxSize() - start;
  for (const uint8_t *p = data, *end = data + size; p < end && dc->ct()->Len() - start < room;)
    dc->ct()->Append(nextCell(p, end));
  task->ip = EncodeIP(dc->moduleId(), start);
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  Ref<StringBuilder> out = NewStringBuilder();
  rp->setStdout(Value::object(out));
  rp->setStderr(Value::object(out));
  task->doneChan = std::make_shared<DoneChan>();
  try {
    fuzz::RunBudget budget(task.get(), std::chrono::milliseconds(100));
    Task::RunScope scope(task.get());
    Run(task.get(), rp.get());
  } catch (const Fault&) {
    // Refused before the activation started.
  }
  (void)task->doneChan->TryRecv();
  return 0;
}
