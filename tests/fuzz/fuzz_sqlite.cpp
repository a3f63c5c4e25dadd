// SQLite statements as a script runs them on a handle it was handed, in a
// task refused every file bit (FileRead, FileWrite, FileSystemRead): the
// task that opens a fresh in-memory database for each input has every
// right, then the mask is set and the input runs through the language
// members, whole with `exec`, then its first statement with `query` and
// every row read. With a second part (after a NUL byte) the part is bound
// as one ByteList argument: the whole text runs with `execWithArgs` (which
// wants one placeholder in all), then its first statement with
// `queryWithArgs`.
// A refusal or an SQL error is a normal outcome; a crash, a hang past the
// watchdog or a leak is a finding, and so is any file the engine names
// while the task runs: the harness puts a guard in front of the engine's
// file layer that aborts when a file is opened, probed, deleted or resolved
// by name (nameless temporary files are the engine's own).
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/core/collections/byte_list.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/word_bits.h"
#include "tests/fuzz/fuzz_support.h"

using namespace wexel;

namespace {

constexpr uint32_t kNoFileBits = SR::FileRead | SR::FileWrite | SR::FileSystemRead;

constexpr const char* kSetup =
    "DbProvider.sqlite \":memory:\" DbProvider.new^ drop const: db\n"
    ": drain foreach /foreach ;\n";

// Runs text on the task with the values pushed first; the outcome itself
// (output, a refusal, an SQL error) does not matter.
void run(Task* task, RunProvider* rp, std::string_view text, std::initializer_list<Value> pushed) {
  rp->DataStack.Clear();
  for (const Value& v : pushed) rp->DataStack.Push(v);
  fuzz::RunBudget budget(task, std::chrono::milliseconds(100));
  InterpretResult r = InterpretSource(task, rp, text);
  if (!r.err) (void)r.err.error().message();
}

// The guard around the default file layer of the engine: what has a name
// is a finding while the running statement may not open files.
sqlite3_vfs* gInner = nullptr;

[[noreturn]] void namedFile(const char* what, const char* name) {
  std::fprintf(stderr, "fuzz-sqlite: %s of %s for a task without file bits\n", what, name ? name : "(null)");
  std::abort();
}

int guardOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  if (name && !SqlFileAccessScope::allowed()) namedFile("open", name);
  return gInner->xOpen(gInner, name, f, flags, out);
}
int guardDelete(sqlite3_vfs*, const char* name, int syncDir) {
  if (!SqlFileAccessScope::allowed()) namedFile("delete", name);
  return gInner->xDelete(gInner, name, syncDir);
}
int guardAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (!SqlFileAccessScope::allowed()) namedFile("probe", name);
  return gInner->xAccess(gInner, name, flags, out);
}
int guardFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  if (!SqlFileAccessScope::allowed()) namedFile("full path", name);
  return gInner->xFullPathname(gInner, name, n, out);
}

void installGuard() {
  static sqlite3_vfs guard = [] {
    (void)sqliteDriver();  // first: it sets the engine up before the engine starts
    sqlite3_initialize();
    gInner = sqlite3_vfs_find(nullptr);
    if (!gInner) std::abort();
    sqlite3_vfs g = *gInner;
    g.zName = "fuzz-guard";
    g.pNext = nullptr;
    g.xOpen = guardOpen;
    g.xDelete = guardDelete;
    g.xAccess = guardAccess;
    g.xFullPathname = guardFullPathname;
    return g;
  }();
  static const int rc = sqlite3_vfs_register(&guard, 1);
  if (rc != SQLITE_OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::initGlobalEnvOnce();
  installGuard();
  auto parts = fuzz::splitParts(data, size, 2);
  bool withArg = size > parts[0].size();  // a NUL byte came
  Value sql = Value::string(std::string(parts[0]));
  {
    Ref<Task> task = CreateLocalTask();
    task->name = "fuzz";
    auto rp = NewRunProviderWithLimits(1024, 1024, 256);
    Ref<StringBuilder> err = NewStringBuilder();
    rp->setStderr(Value::object(err));
    InterpretResult setup = InterpretSource(task.get(), rp.get(), kSetup);
    if (!setup.err) {
      std::fprintf(stderr, "fuzz-sqlite: setup: %s\n", setup.err.error().message().c_str());
      std::abort();
    }
    task->restrict = kNoFileBits;
    run(task.get(), rp.get(), "db.exec^", {sql});
    run(task.get(), rp.get(), "db.query^ drain", {sql});
    if (withArg) {
      Value arg = Value::object(NewByteListFromString(parts[1]));
      run(task.get(), rp.get(), "( ) >xs x:.append^ xs> db.execWithArgs^", {sql, arg});
      run(task.get(), rp.get(), "( ) >xs x:.append^ xs> db.queryWithArgs^ drain", {sql, arg});
    }
  }  // the task ends: its module, the handle and its connection go
  fuzz::settleEventLoop();
  return 0;
}
