#include "internal/core/io/sql/sqlite_file_check.h"

#include <sqlite3.h>

#include <mutex>

#include "internal/core/io/fs/open_path.h"

namespace wexel {

namespace {

// A file layer with the check in front of its open; the rest is the
// original's, which it stands in for under the same name. `vfs` comes first,
// so the engine's pointer to it is a pointer to the whole.
struct CheckedVfs {
  sqlite3_vfs vfs;
  sqlite3_vfs* original;
};

constexpr int kMaxVfs = 8;  // the unix build has four
CheckedVfs gChecked[kMaxVfs];

int checkedOpen(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* original = reinterpret_cast<CheckedVfs*>(v)->original;
  // A file without a name is the engine's own temporary file. Nothing may
  // be thrown into the engine.
  try {
    if (name && !checkPathForLibrary(name)) return SQLITE_CANTOPEN;
  } catch (...) {
    return SQLITE_NOMEM;
  }
  return original->xOpen(original, name, file, flags, outFlags);
}

}  // namespace

void checkSqliteFileOpens() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The list is the engine's, default first; each is taken out and its
    // checked stand-in put in under the same name (the default again as
    // the default).
    sqlite3_vfs* found[kMaxVfs];
    int n = 0;
    for (sqlite3_vfs* v = sqlite3_vfs_find(nullptr); v && n < kMaxVfs; v = v->pNext) found[n++] = v;
    for (int i = 0; i < n; ++i) {
      CheckedVfs& c = gChecked[i];
      c.vfs = *found[i];
      c.vfs.pNext = nullptr;
      c.vfs.xOpen = checkedOpen;
      c.original = found[i];
      sqlite3_vfs_unregister(found[i]);
      sqlite3_vfs_register(&c.vfs, i == 0);
    }
  });
}

}  // namespace wexel
