// The "sqlite" driver over libsqlite3: a path or a file: URI, a wait of
// up to 5 s for a lock that a break ends, ? placeholders, cells by
// storage class.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/core/collections/byte_list.h"
#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/io/sql/sqlite_file_check.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/civil.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// How long a statement waits for a lock another connection or process
// holds on a database file, and the longest sleep between two tries: a
// break is heard between them.
constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr std::chrono::milliseconds kBusyStep{20};
// Virtual-machine steps between two looks at a break: about 0.1 ms of
// ordinary work, and few enough that steps which each build a large value
// (a megabyte blob a row) still see a break within a fraction of a second.
constexpr int kBreakPollSteps = 1000;
// Prepared statements kept per connection for exec and query with
// arguments: a loop of inserts, or of point selects, prepares its statement
// once.
constexpr size_t kStmtCacheSize = 16;
// The share of the engine's memory limit (the process's allocation limit)
// that one database held in memory may take: each connection's main
// database when it has no file, its temp database and any database attached
// without a file. A lone tree of tasks may hold more than one such database
// (treeMayHold): a task that fills its own database is refused there, while
// every other connection keeps the rest.
constexpr uint64_t kMemoryDatabaseShare = 16;

uint64_t memoryDatabaseBytes() { return scriptAllocationLimit() / kMemoryDatabaseShare; }

// The share of the engine's memory limit that the databases held in memory
// of every handle of the process take together: below a quarter of the
// limit, and with their rollback journals below half, however many
// sessions, tasks and handles fill them. The rest stays for every other
// statement.
constexpr uint64_t kAllMemoryShare = 4;

uint64_t allMemoryBytes() { return scriptAllocationLimit() / kAllMemoryShare; }

// The bytes of the pages that the databases held in memory of every handle
// hold now: the sum of every SqlMemoryShare, and of the shares made for
// host code.
std::atomic<int64_t> gHeldInMemory{0};

// The part of that bound set aside for the floors of the trees of tasks
// (SqlMemoryShare::floor): every tree may hold its floor of it, whatever
// the others hold, as long as the floors in use fit (for 64 trees at
// least). Halving alone would leave the twentieth tree almost nothing, and
// every later one (a new session's) not even a small table.
constexpr uint64_t kFloorsShare = 8;

int64_t floorsBytes() { return int64_t(allMemoryBytes() / kFloorsShare); }

// The bytes the trees hold now as their floors: the first `floor` bytes of
// each share.
std::atomic<int64_t> gFloorsHeld{0};

int64_t floorPart(const SqlMemoryShare& s, int64_t bytes) { return std::clamp<int64_t>(bytes, 0, s.floor); }

// Counts `change` bytes more (or fewer) held by the share.
void charge(SqlMemoryShare& s, int64_t change) {
  const int64_t was = s.bytes.fetch_add(change, std::memory_order_relaxed);
  gHeldInMemory.fetch_add(change, std::memory_order_relaxed);
  if (const int64_t floor = floorPart(s, was + change) - floorPart(s, was); floor != 0)
    gFloorsHeld.fetch_add(floor, std::memory_order_relaxed);
}

// What one tree of tasks (SqlMemoryShare) may hold when it holds `mine`:
// its floor, taken from the floors' part while that holds room for it, and
// above it half of what the other trees leave of the rest of the bound. A
// lone tree may take its floor and half the rest; each further tree its
// floor and half of what is left then, so the trees together never reach
// the bound, and a tree that comes later (a new session's) always has its
// floor and half of what is free for its own tables.
struct TreeRoom {
  int64_t floor;   // the floor it may hold
  int64_t beyond;  // what it may hold above its floor
  int64_t all() const { return floor + beyond; }
};

TreeRoom treeMayHold(const SqlMemoryShare& s, int64_t mine) {
  const int64_t floors = floorsBytes();
  const int64_t myFloor = floorPart(s, mine);
  const int64_t heldFloors = gFloorsHeld.load(std::memory_order_relaxed);
  const int64_t held = gHeldInMemory.load(std::memory_order_relaxed);
  TreeRoom room;
  room.floor = std::min(s.floor, std::max<int64_t>(floors - (heldFloors - myFloor), 0));
  if (room.floor < s.floor) {
    room.beyond = 0;  // the floors' part is taken: nothing above a floor not had
  } else {
    const int64_t othersBeyond = (held - heldFloors) - (mine - myFloor);
    room.beyond = std::max<int64_t>(int64_t(allMemoryBytes()) - floors - othersBeyond, 0) / 2;
  }
  return room;
}

// ---- the page caches of databases held in memory
//
// Such a database keeps every page in its page cache, which is never
// trimmed: the engine's page cache is wrapped so that each cache made for
// one counts its pages against the share of the connection that made it,
// and a new page past the share's bound is refused (the statement fails
// with "out of memory", which the driver reports as the share's). The
// caches of database files are passed through; of every cache, the
// highest page asked for in a statement is noted (tAsked).

sqlite3_pcache_methods2 gEnginePages;  // the engine's own page cache, under ours

// The share of the connection whose work runs on this thread (SharedDraw):
// a cache made meanwhile draws on it. None: the cache is not bounded.
thread_local const std::shared_ptr<SqlMemoryShare>* tDrawsOn = nullptr;
// The connection whose work that is (its OpenRows): the one a cache made
// meanwhile belongs to.
thread_local const void* tDrawConn = nullptr;
// Set when a page was refused on this thread since the last SharedDraw
// began: the statement's "out of memory" is the share's, which might hold
// tShareRoom then.
thread_local bool tShareRefused = false;
thread_local TreeRoom tShareRoom{};
// Set when a statement on this thread reached the pages of a database held
// in memory that another connection made (one opened under a shared
// cache's name, however that was spelt): refused (foreignDraw).
thread_local bool tForeignRefused = false;

// Set when a wait for a lock on this thread ended for a break since the
// last SharedDraw began: the statement's "database is locked" is the
// break's "interrupted".
thread_local bool tBusyBroken = false;

// The highest page each cache was asked to make since the last SharedDraw
// on this thread began, a slot per cache: a database at its page bound is
// asked for the page past it before the engine says "database or disk is
// full" (mightBeAtItsBound). Slots hold numbers, never the caches, which
// may go before the failure is read.
struct AskedPages {
  static constexpr int kSlots = 16;
  uint64_t epoch = 0;  // of the SharedDraw; 0: none runs
  int used = 0;
  int64_t highest[kSlots] = {};
};
thread_local AskedPages tAsked;
// A new epoch, never 0 and never one another thread gives: each thread
// counts in a range of its own.
std::atomic<uint64_t> gEpochRanges{0};
uint64_t newEpoch() {
  thread_local uint64_t next = (gEpochRanges.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
  return ++next;
}

class SharedDraw {
 public:
  SharedDraw(const std::shared_ptr<SqlMemoryShare>& share, const void* conn) noexcept
      : outer_(tDrawsOn), outerConn_(tDrawConn), outerAsked_(tAsked) {
    tDrawsOn = &share;
    tDrawConn = conn;
    tShareRefused = false;
    tForeignRefused = false;
    tBusyBroken = false;
    tAsked.epoch = newEpoch();
    tAsked.used = 0;
  }
  ~SharedDraw() {
    tDrawsOn = outer_;
    tDrawConn = outerConn_;
    tAsked = outerAsked_;
  }
  SharedDraw(const SharedDraw&) = delete;
  SharedDraw& operator=(const SharedDraw&) = delete;

 private:
  const std::shared_ptr<SqlMemoryShare>* outer_;
  const void* outerConn_;
  AskedPages outerAsked_;
};

struct BoundedCache {
  sqlite3_pcache* inner;
  std::shared_ptr<SqlMemoryShare> share;  // null: a file's cache, or made outside a SharedDraw
  const void* owner;                      // the connection that made it
  int64_t pageBytes;
  int64_t pages = 0;  // charged to share
  uint64_t askedEpoch = 0;  // the SharedDraw whose slot (tAsked) askedSlot is
  int askedSlot = -1;
};

BoundedCache* cacheOf(sqlite3_pcache* c) { return reinterpret_cast<BoundedCache*>(c); }

// Charges the share with the pages the cache gained or gave back.
void recount(BoundedCache* c) {
  if (!c->share) return;
  const int64_t now = gEnginePages.xPagecount(c->inner);
  if (now == c->pages) return;
  charge(*c->share, (now - c->pages) * c->pageBytes);
  c->pages = now;
}

// Notes that the cache was asked to make page `key` (tAsked).
void noteAsked(BoundedCache* c, unsigned key) {
  AskedPages& a = tAsked;
  if (a.epoch == 0) return;
  if (c->askedEpoch != a.epoch) {
    c->askedEpoch = a.epoch;
    c->askedSlot = a.used < AskedPages::kSlots ? a.used++ : -1;
    if (c->askedSlot >= 0) a.highest[c->askedSlot] = 0;
  }
  if (c->askedSlot >= 0 && int64_t(key) > a.highest[c->askedSlot]) a.highest[c->askedSlot] = key;
}

sqlite3_pcache* cacheCreate(int szPage, int szExtra, int purgeable) {
  sqlite3_pcache* inner = gEnginePages.xCreate(szPage, szExtra, purgeable);
  if (!inner) return nullptr;
  // A purgeable cache belongs to a file: it keeps at most cache_size pages.
  std::shared_ptr<SqlMemoryShare> share = !purgeable && tDrawsOn ? *tDrawsOn : nullptr;
  const void* owner = share ? tDrawConn : nullptr;
  auto* c = new (std::nothrow) BoundedCache{inner, std::move(share), owner, int64_t(szPage) + szExtra};
  if (!c) {
    gEnginePages.xDestroy(inner);
    return nullptr;
  }
  return reinterpret_cast<sqlite3_pcache*>(c);
}

// Whether the statement running on this thread serves another connection
// than the one that made the cache of a database held in memory: only one
// opened under a shared cache's name is reached that way (the driver
// refuses such a name at the open and in an ATTACH's text; this holds for
// every other spelling, a computed or bound name among them).
bool foreignDraw(const BoundedCache* c) { return tDrawConn && c->owner && tDrawConn != c->owner; }

sqlite3_pcache_page* cacheFetch(sqlite3_pcache* p, unsigned key, int createFlag) {
  BoundedCache* c = cacheOf(p);
  if (createFlag != 0) noteAsked(c, key);
  if (!c->share) return gEnginePages.xFetch(c->inner, key, createFlag);
  if (foreignDraw(c)) {
    tForeignRefused = true;
    return nullptr;
  }
  if (createFlag == 0) return gEnginePages.xFetch(c->inner, key, createFlag);
  if (sqlite3_pcache_page* page = gEnginePages.xFetch(c->inner, key, 0)) return page;
  const int64_t mine = c->share->bytes.load(std::memory_order_relaxed);
  const TreeRoom room = treeMayHold(*c->share, mine);
  if (mine + c->pageBytes > room.all()) {
    tShareRefused = true;
    tShareRoom = room;
    return nullptr;
  }
  sqlite3_pcache_page* page = gEnginePages.xFetch(c->inner, key, createFlag);
  recount(c);
  return page;
}

const sqlite3_pcache_methods2 kBoundedPages = {
    1,
    nullptr,
    [](void*) { return gEnginePages.xInit ? gEnginePages.xInit(gEnginePages.pArg) : SQLITE_OK; },
    [](void*) {
      if (gEnginePages.xShutdown) gEnginePages.xShutdown(gEnginePages.pArg);
    },
    cacheCreate,
    [](sqlite3_pcache* p, int n) { gEnginePages.xCachesize(cacheOf(p)->inner, n); },
    [](sqlite3_pcache* p) { return gEnginePages.xPagecount(cacheOf(p)->inner); },
    cacheFetch,
    [](sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) {
      gEnginePages.xUnpin(cacheOf(p)->inner, page, discard);
      recount(cacheOf(p));
    },
    [](sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned from, unsigned to) {
      gEnginePages.xRekey(cacheOf(p)->inner, page, from, to);
      recount(cacheOf(p));
    },
    [](sqlite3_pcache* p, unsigned limit) {
      gEnginePages.xTruncate(cacheOf(p)->inner, limit);
      recount(cacheOf(p));
    },
    [](sqlite3_pcache* p) {
      BoundedCache* c = cacheOf(p);
      gEnginePages.xDestroy(c->inner);
      if (c->share) charge(*c->share, -c->pages * c->pageBytes);
      delete c;
    },
    [](sqlite3_pcache* p) {
      gEnginePages.xShrink(cacheOf(p)->inner);
      recount(cacheOf(p));
    },
};

// Puts the wrapped page cache in place; only before the engine starts.
bool boundPageCaches() {
  if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &gEnginePages) != SQLITE_OK) return false;
  return sqlite3_config(SQLITE_CONFIG_PCACHE2, &kBoundedPages) == SQLITE_OK;
}

// Whether a schema of db keeps its pages in memory or in a private file
// that goes with the connection: ":memory:", a mode=memory or memdb
// database, the empty name, temp. Such a database is what a connection can
// fill without bound; a named file is the user's and is never bounded.
bool heldInMemory(sqlite3* db, const char* schema) {
  const char* file = sqlite3_db_filename(db, schema);
  return !file || !*file;
}

// Whether a database held in memory of db may be the one that a statement
// found full: one whose cache was asked for the page past its page bound
// (tAsked), the page the engine refuses. A database file's disk that is
// full is not.
bool memoryDatabaseFull(sqlite3* db) {
  const AskedPages& a = tAsked;
  if (a.used == 0) return false;
  for (int i = 0; const char* schema = sqlite3_db_name(db, i); ++i) {
    if (!heldInMemory(db, schema)) continue;
    std::string quoted;
    for (const char* c = schema; *c; ++c) quoted += *c == '"' ? std::string("\"\"") : std::string(1, *c);
    const std::string sql = "PRAGMA \"" + quoted + "\".max_page_count";
    sqlite3_stmt* st = nullptr;
    int64_t most = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr) == SQLITE_OK && st &&
        sqlite3_step(st) == SQLITE_ROW)
      most = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (most < 0) continue;
    for (int k = 0; k < a.used; ++k)
      if (a.highest[k] == most + 1) return true;
  }
  return false;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "YYYY-MM-DD HH:MM:SS[.fffffffff]Z": a form SQLite's date functions read.
std::string sqliteTimeText(const DateTimeRec* d) {
  CivilTime c = civilTimeAt(d->sec, d->nsec, utcZone());
  std::string s = format("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (c.nsec != 0) {
    std::string frac = format("%09d", c.nsec);
    while (frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s + "Z";
}

// A database held in memory stays with the handle that made it, as
// ":memory:" does: a shared cache would make it reachable, under its name,
// from every handle of the process (another session's too).
Error sharedCacheRefused() {
  return Error("sqlite: a shared cache is not offered (a database stays with the handle that opened it)");
}

// The last failure on db. Past the memory limit the engine only says "out
// of memory": the driver's error names the limit and is a refusal a script
// may catch. So is a database held in memory that is full: the bound is the
// engine's memory too, and the script may delete rows to go on.
Error failure(sqlite3* db) {
  switch (sqlite3_errcode(db)) {
    case SQLITE_BUSY:
      if (tBusyBroken) return Error(sqlite3_errstr(SQLITE_INTERRUPT));
      break;
    case SQLITE_NOMEM:
      if (tForeignRefused) return sharedCacheRefused();
      if (tShareRefused)
        return Error::refusal(format("sqlite: out of memory (the databases one task and the tasks it starts "
                                     "hold in memory may take %d bytes together now: %d of their own, and half "
                                     "of what those of other tasks leave of %d)",
                                     tShareRoom.all(), tShareRoom.floor, int64_t(allMemoryBytes()) - floorsBytes()));
      return sqlMemoryLimitError();
    case SQLITE_FULL:
      // Every database held in memory alike: the main one, an attached one,
      // the temp one (in memory or in its private file).
      if (heldInMemory(db, "main") || memoryDatabaseFull(db))
        return Error::refusal(format("sqlite: %s (a database held in memory may take %d bytes)",
                                     sqlite3_errstr(SQLITE_FULL), int64_t(memoryDatabaseBytes())));
      break;
    default: break;
  }
  return Error(sqlite3_errmsg(db));
}

Status bindArgs(sqlite3* db, sqlite3_stmt* st, const SqlArgs& args, size_t& next) {
  int n = sqlite3_bind_parameter_count(st);
  for (int i = 1; i <= n; ++i, ++next) {
    if (next >= args.size()) return Status();  // the count is checked by the caller
    const Value& v = args[next];
    int rc = SQLITE_OK;
    if (v.isNull()) rc = sqlite3_bind_null(st, i);
    else if (v.isBool()) rc = sqlite3_bind_int64(st, i, v.asBool() ? 1 : 0);
    else if (v.isInt()) rc = sqlite3_bind_int64(st, i, v.asInt());
    else if (v.isUint()) {
      if (v.asUint() > uint64_t(INT64_MAX))
        return Error(format("sql: argument %d: uint64 values with high bit set are not supported", int64_t(next + 1)));
      rc = sqlite3_bind_int64(st, i, int64_t(v.asUint()));
    } else if (v.isFloat()) rc = sqlite3_bind_double(st, i, v.asFloat());
    else if (v.isString()) {
      std::string_view s = v.asString();
      rc = sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (v.isDateTime()) {
      std::string s = sqliteTimeText(v.asDateTime());
      rc = sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (ByteList* b = v.objectAs<ByteList>()) {
      auto bs = b->Bytes();
      rc = sqlite3_bind_blob64(st, i, bs.empty() ? "" : static_cast<const void*>(bs.data()), bs.size(),
                               SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return failure(db);
  }
  return Status();
}

// Whether [p, end), the rest of a text after one statement, runs nothing:
// it holds only blanks, comments and empty statements. The engine's own
// rules: its five blanks, "--" to the end of the line, "/*" to "*/" or to
// the end of the text. Anything else begins another statement.
bool runsNothing(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ';') {
      ++p;
    } else if (c == '-' && end - p >= 2 && p[1] == '-') {
      p = std::find(p, end, '\n');
    } else if (c == '/' && end - p >= 2 && p[1] == '*') {
      constexpr std::string_view kClose = "*/";
      const char* close = std::search(p + 2, end, kClose.begin(), kClose.end());
      p = close == end ? end : close + 2;
    } else {
      return false;
    }
  }
  return true;
}

// A query reads the rows of one statement. A text that holds more is
// refused before any of it runs: the rest would otherwise be dropped
// without a word (exec runs every statement of a text).
Error moreThanOneStatement() {
  return Error("sqlite: a query takes one statement, and the text holds more than one (exec runs them all)");
}

int64_t countPlaceholders(sqlite3* db, const std::string& sql) {
  int64_t total = 0;
  const char* p = sql.c_str();
  const char* end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, p, int(end - p), &st, &tail) != SQLITE_OK) return -1;
    if (st) total += sqlite3_bind_parameter_count(st);
    sqlite3_finalize(st);
    if (!tail || tail == p) break;
    p = tail;
  }
  return total;
}

// The engine's busy handler: called while a lock another connection holds
// keeps a statement (or the schema it reads) waiting, `tries` counting the
// calls of this one wait. It sleeps in short steps, up to kBusyTimeout in
// all, and gives up at once when the run the statement serves is asked to
// stop: the engine's own wait would sleep through a break to its end.
int waitWhileBusy(void*, int tries) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point since;
  const Clock::time_point now = Clock::now();
  if (tries == 0) since = now;
  if (BreakScope::requested()) {
    tBusyBroken = true;
    return 0;
  }
  const auto left = kBusyTimeout - (now - since);
  if (left <= Clock::duration::zero()) return 0;
  // The first tries come soon: most locks are held for a moment.
  const auto step = std::min<Clock::duration>({kBusyStep, std::chrono::milliseconds(1 << std::min(tries, 5)), left});
  if (sleepUnlessBroken(now + step) == WaitEnd::TimedOut) return 1;
  tBusyBroken = true;
  return 0;
}

// The engine's own functions that trade in raw addresses of the process or
// load code into it, each replaced on a new connection by one of the same
// name and arity that refuses ("operation not allowed"): fts3_tokenizer with
// one argument tells where the library is loaded, with two it has every
// full-text table that names the tokenizer call through the pointer it is
// given (a crash on the next insert); load_extension loads a shared library;
// fts5 hands out the full-text engine's table of functions. The authorizer
// refuses them in a statement's text, but it is not asked while the schema
// is read: a CHECK constraint, a default, a trigger or a view stored in a
// database file made elsewhere would call the engine's function with the
// row's values (and a bound argument passes the engine's own switch).
// Replaced, no path reaches it, while full-text tables with the built-in
// tokenizers work as before. False when a replacement could not be made.
bool replaceUnsafeFunctions(sqlite3* db) {
  static constexpr std::pair<const char*, int> kRefused[] = {
      {"fts3_tokenizer", 1}, {"fts3_tokenizer", 2}, {"load_extension", 1}, {"load_extension", 2}, {"fts5", 1},
  };
  auto refuse = [](sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_error(ctx, "operation not allowed", -1);
  };
  // Innocuous: the refusal itself may run anywhere, in a schema too.
  for (auto [name, arity] : kRefused)
    if (sqlite3_create_function_v2(db, name, arity, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, refuse, nullptr, nullptr,
                                   nullptr) != SQLITE_OK)
      return false;
  return true;
}

class SqliteRows;
bool asksSharedCache(std::string_view name);

// The result sets still open on one connection, shared by the connection
// and its result sets (either may go first). A set may be closed from
// another thread than the connection's user: under mu.
// A query's prepared statement that the connection keeps for the next
// query of the same text is lent to its result set while the rows are
// read (no later statement disturbs them) and comes back here when they
// end: the connection takes it into its cache at its next statement, or
// it is finalized when the connection has gone.
struct OpenRows {
  std::mutex mu;
  std::vector<SqliteRows*> sets;
  std::vector<std::pair<std::string, sqlite3_stmt*>> returned;
  bool connGone = false;
};

class SqliteRows final : public SqlRows {
 public:
  // keepAs: the text under which the connection keeps st once the rows are
  // done; empty: st is finalized then.
  SqliteRows(sqlite3_stmt* st, bool stepped, bool hasRow, std::shared_ptr<OpenRows> open,
             std::shared_ptr<SqlMemoryShare> share, std::string keepAs)
      : st_(st),
        pending_(stepped),
        hasRow_(hasRow),
        open_(std::move(open)),
        share_(std::move(share)),
        keepAs_(std::move(keepAs)) {
    int n = sqlite3_column_count(st_);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(st_, i);
      names_.emplace_back(name ? name : "");
    }
    std::lock_guard lk(open_->mu);
    open_->sets.push_back(this);
  }
  ~SqliteRows() override { close(); }
  const std::vector<std::string>& columnNames() const override { return names_; }
  std::vector<std::string> columnTypes() const override {
    std::vector<std::string> out;
    for (int i = 0; i < int(names_.size()); ++i) {
      const char* t = st_ ? sqlite3_column_decltype(st_, i) : nullptr;
      out.push_back(upper(t ? t : ""));
    }
    return out;
  }
  Result<SqlStep> next() override {
    if (!st_) return SqlStep::End;
    if (ended_.load(std::memory_order_acquire)) {
      // A break reset the statement (endAll). Unless it had already run to
      // its end, its rows were cut short, not read to their end.
      const bool complete = pending_ && !hasRow_;
      close();
      if (complete) return SqlStep::End;
      return Error(sqlite3_errstr(SQLITE_INTERRUPT));
    }
    if (pending_) {
      pending_ = false;
      if (hasRow_) return SqlStep::Row;
      close();
      return SqlStep::End;
    }
    SharedDraw draw(share_, open_.get());  // a later step may make a table held in memory
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return SqlStep::Row;
    if (rc == SQLITE_DONE) {
      close();
      return SqlStep::End;
    }
    // A later row failed (bad JSON, an integer overflow, a corrupt page, out
    // of memory, an interrupt): the engine's error, read before the
    // statement goes.
    Error e = failure(sqlite3_db_handle(st_));
    close();
    return e;
  }
  Status scan(std::vector<SqlCell>& out) override {
    if (!st_) return Error("sql: Rows are closed");
    out.resize(names_.size());
    for (int i = 0; i < int(names_.size()); ++i) {
      switch (sqlite3_column_type(st_, i)) {
        case SQLITE_INTEGER: out[i] = SqlCell::integer(sqlite3_column_int64(st_, i)); break;
        case SQLITE_FLOAT: out[i] = SqlCell::float64(sqlite3_column_double(st_, i)); break;
        case SQLITE_TEXT: {
          const unsigned char* t = sqlite3_column_text(st_, i);
          out[i] = SqlCell::text(std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(st_, i))));
          break;
        }
        case SQLITE_BLOB: {
          const void* b = sqlite3_column_blob(st_, i);
          int len = sqlite3_column_bytes(st_, i);
          out[i] = SqlCell::blob(b ? std::string(static_cast<const char*>(b), size_t(len)) : std::string());
          break;
        }
        default: out[i] = SqlCell::null(); break;
      }
    }
    return Status();
  }
  bool holdsConnection() const noexcept override { return st_ != nullptr; }
  void close() noexcept override {
    std::lock_guard lk(open_->mu);
    if (!st_) return;
    std::erase(open_->sets, this);
    bool kept = false;
    if (!keepAs_.empty() && !open_->connGone) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
      try {
        open_->returned.emplace_back(std::move(keepAs_), st_);
        kept = true;
      } catch (...) {
      }
    }
    if (!kept) sqlite3_finalize(st_);
    st_ = nullptr;
  }

  // Ends every set still open on the connection (see SqliteConn::interrupt):
  // its statement is reset, so it no longer counts as running, and its next
  // step gives the engine's "interrupted". Freed only by its own close.
  static void endAll(OpenRows& open) {
    std::lock_guard lk(open.mu);
    for (SqliteRows* r : open.sets) {
      r->ended_.store(true, std::memory_order_release);
      sqlite3_reset(r->st_);
    }
  }

 private:
  sqlite3_stmt* st_;
  bool pending_;  // the first step was taken by query (to report its error)
  bool hasRow_;
  std::shared_ptr<OpenRows> open_;
  std::shared_ptr<SqlMemoryShare> share_;
  std::string keepAs_;
  std::atomic<bool> ended_{false};
  std::vector<std::string> names_;
};

class SqliteConn final : public SqlConn {
 public:
  SqliteConn(sqlite3* db, std::shared_ptr<SqlMemoryShare> share, std::shared_ptr<OpenRows> open)
      : db_(db), share_(std::move(share)), open_(std::move(open)) {
    // No extension is ever loaded, by the C call or by SQL's load_extension().
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // The engine's fts3_tokenizer() is replaced (replaceUnsafeFunctions);
    // its switch stays off all the same.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    // No statement may corrupt the database file on purpose (writable_schema,
    // writes into a full-text table's shadow tables, journal_mode=off): the
    // engine is not hardened against every corrupt structure it reads back.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_set_authorizer(db_, authorize, this);
  }
  // The bounds of the databases it holds in memory; false when they could
  // not be set (the error is then the connection's).
  // The bounds of a new connection; what stopped them, when one could not
  // be set.
  Status bindMemory() {
    boundFailure_.reset();
    if (applyBounds()) return Status();
    return boundFailure_ ? *boundFailure_ : sqlMemoryLimitError();
  }
  ~SqliteConn() override {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    {
      std::lock_guard lk(open_->mu);
      open_->connGone = true;
      for (auto& [sql, st] : open_->returned) sqlite3_finalize(st);
      open_->returned.clear();
    }
    sqlite3_close_v2(db_);
  }
  bool alive() noexcept override { return true; }
  bool broken() const noexcept override { return false; }
  Status ping() override { return Status(); }

  Status exec(const std::string& sql, const SqlArgs& args) override {
    SharedDraw draw(share_, open_.get());
    startStatement();
    BreakScope::Wake wake(interrupt, this);
    Status st = execText(sql, args);
    if (!st && sharedRefused_) return sharedCacheRefused();
    if (!st && refused_) return Error("operation not allowed");
    return st;
  }

  Result<std::unique_ptr<SqlRows>> query(const std::string& sql, const SqlArgs& args) override {
    SharedDraw draw(share_, open_.get());
    startStatement();
    BreakScope::Wake wake(interrupt, this);
    auto r = queryText(sql, args);
    if (!r && sharedRefused_) return sharedCacheRefused();
    if (!r && refused_) return Error("operation not allowed");
    return r;
  }

  bool inTransaction() noexcept override { return sqlite3_get_autocommit(db_) == 0; }
  void rollback() noexcept override {
    SharedDraw draw(share_, open_.get());  // its own pages, whichever statement asks
    if (inTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  // ATTACH and VACUUM INTO name a file for the engine to open (both reach
  // the authorizer as SQLITE_ATTACH): allowed only where the running task may
  // read and write files. A task refused files gets only the pragmas of
  // allowedWithoutFiles; two pragmas that change the whole process are
  // refused to everybody. A statement that needs the file rights is never
  // kept prepared, so a later task with fewer rights cannot run it again
  // unchecked.
  // (a function's name comes as the second detail, a pragma's as the first)
  // A statement that may add a database or change a page bound or size
  // (ATTACH, VACUUM, a pragma of boundPragma given a value) has the bounds
  // of the databases held in memory set again after it.
  static int authorize(void* self, int action, const char* a, const char* b, const char*, const char*) {
    auto* conn = static_cast<SqliteConn*>(self);
    if (conn->bounding_) return SQLITE_OK;  // the driver's own pragmas
    bool refuse = false;
    if (action == SQLITE_ATTACH) {
      conn->namesFile_ = true;
      conn->rebound_ = true;
      refuse = !SqlFileAccessScope::allowed();
      // A name given in the text (one computed or bound is met where its
      // pages are: foreignDraw).
      if (!refuse && a && asksSharedCache(a)) refuse = conn->sharedRefused_ = true;
    } else if (action == SQLITE_FUNCTION && b) {
      refuse = sqlite3_stricmp(b, "load_extension") == 0 || sqlite3_stricmp(b, "fts3_tokenizer") == 0;
    } else if (action == SQLITE_PRAGMA && a) {
      if (b && boundPragma(a)) conn->rebound_ = true;
      if (processWidePragma(a)) refuse = true;
      else if (!allowedWithoutFiles(a)) {
        conn->namesFile_ = true;
        refuse = !SqlFileAccessScope::allowed();
      }
    }
    if (!refuse) return SQLITE_OK;
    conn->refused_ = true;
    return SQLITE_DENY;
  }

  // temp_store_directory and data_store_directory set where every
  // connection of the process keeps its files (and answer whether a folder
  // exists and is writable); the engine does not guard them against other
  // threads. soft_heap_limit and hard_heap_limit set the memory limit of
  // every connection of the process (the driver sets it once).
  static bool processWidePragma(const char* name) {
    for (const char* k : {"temp_store_directory", "data_store_directory", "soft_heap_limit", "hard_heap_limit"})
      if (sqlite3_stricmp(name, k) == 0) return true;
    return false;
  }

  // The pragmas that may lift a bound: a page count over it, pages made
  // larger under it, a temp database opened anew (temp_store closes it).
  static bool boundPragma(const char* name) {
    for (const char* k : {"max_page_count", "page_size", "temp_store"})
      if (sqlite3_stricmp(name, k) == 0) return true;
    return false;
  }

  // The pragmas that only read or tune the open database: none names a
  // file or a folder, changes the file's layout (journal_mode, mmap_size,
  // locking_mode), loosens the engine's guards (writable_schema,
  // trusted_schema, schema_version) or reaches beyond the connection
  // (soft_heap_limit, hard_heap_limit, threads).
  static bool allowedWithoutFiles(const char* name) {
    static constexpr const char* kAllowed[] = {
        "analysis_limit", "application_id", "auto_vacuum", "automatic_index", "cache_size", "cache_spill",
        "case_sensitive_like", "cell_size_check", "collation_list", "compile_options", "data_version",
        "defer_foreign_keys", "encoding", "foreign_key_check", "foreign_key_list", "foreign_keys",
        "freelist_count", "function_list", "ignore_check_constraints", "incremental_vacuum", "index_info",
        "index_list", "index_xinfo", "integrity_check", "legacy_alter_table", "max_page_count", "module_list",
        "optimize", "page_count", "page_size", "pragma_list", "query_only", "quick_check", "read_uncommitted",
        "recursive_triggers", "reverse_unordered_selects", "secure_delete", "shrink_memory", "synchronous",
        "table_info", "table_list", "table_xinfo", "temp_store", "user_version", "wal_autocheckpoint",
        "wal_checkpoint",
    };
    for (const char* k : kAllowed)
      if (sqlite3_stricmp(name, k) == 0) return true;
    return false;
  }

  void startStatement() {
    refused_ = false;
    sharedRefused_ = false;
    namesFile_ = false;
    rebound_ = false;
    // The engine's interrupt stays in force until no statement of the
    // connection runs: result sets a break found open would refuse every
    // later statement. A break ends them too.
    if (interrupted_.exchange(false, std::memory_order_acq_rel)) SqliteRows::endAll(*open_);
    takeBackLent();
  }

  // The statements lent to result sets that have ended since the last
  // statement, back into the cache; one whose text was kept again
  // meanwhile is finalized.
  void takeBackLent() {
    std::vector<std::pair<std::string, sqlite3_stmt*>> back;
    {
      std::lock_guard lk(open_->mu);
      if (open_->returned.empty()) return;
      back.swap(open_->returned);
    }
    for (auto& [sql, st] : back) {
      if (cache_.count(sql)) sqlite3_finalize(st);
      else store(std::move(sql), st);
    }
  }

  // From the thread that delivers a break, while exec or query runs: the
  // engine looks at its interrupt between two steps and inside long work,
  // where the progress handler is called only every kBreakPollSteps steps.
  static void interrupt(void* self) {
    auto* conn = static_cast<SqliteConn*>(self);
    conn->interrupted_.store(true, std::memory_order_release);
    sqlite3_interrupt(conn->db_);
  }

  // An integer pragma of one schema, read or set; -1 on failure.
  int64_t pragmaInt(const char* schema, const char* name, int64_t value = -1) {
    std::string quoted;
    for (const char* c = schema; *c; ++c) quoted += *c == '"' ? std::string("\"\"") : std::string(1, *c);
    std::string sql = "PRAGMA \"" + quoted + "\"." + name;
    if (value >= 0) sql += " = " + std::to_string(value);
    sqlite3_stmt* st = nullptr;
    int64_t out = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, nullptr) == SQLITE_OK && st &&
        sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
  }

  // Every database held in memory may take memoryDatabaseBytes() at its
  // page size: its page count is lowered to that (never raised; a script
  // may keep a lower one). A temp database not opened yet is opened here,
  // so the bound is in place before its first page.
  // The first failure of applyBounds, taken while the engine still holds
  // it: a later schema's pragma that works would clear it.
  void noteBoundFailure(bool& ok) {
    if (ok) boundFailure_ = failure(db_);
    ok = false;
  }
  std::optional<Error> boundFailure_;

  bool applyBounds() {
    bounding_ = true;
    bool ok = true;
    const auto bytes = int64_t(memoryDatabaseBytes());
    for (int i = 0; const char* schema = sqlite3_db_name(db_, i); ++i) {
      if (!heldInMemory(db_, schema)) continue;
      int64_t pageSize = pragmaInt(schema, "page_size");
      int64_t most = pragmaInt(schema, "max_page_count");
      if (pageSize <= 0 || most < 0) {
        noteBoundFailure(ok);
        continue;
      }
      int64_t pages = std::max<int64_t>(bytes / pageSize, 1);
      if (most > pages && pragmaInt(schema, "max_page_count", pages) < 0) noteBoundFailure(ok);
    }
    bounding_ = false;
    rebound_ = false;
    return ok;
  }

  // After each statement of a text: the bounds again where it may have
  // lifted one.
  void keepBounds() {
    if (rebound_) applyBounds();
  }

  Status execText(const std::string& sql, const SqlArgs& args) {
    if (!args.empty()) {
      if (sqlite3_stmt* st = cached(sql)) return runCached(st, args);
      int64_t want = countPlaceholders(db_, sql);
      if (want >= 0 && want != int64_t(args.size())) return sqlArgCountError(want, int64_t(args.size()));
    }
    const char* p = sql.c_str();
    const char* end = p + sql.size();
    size_t next = 0;
    bool single = true;
    while (p < end) {
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db_, p, int(end - p), &st, &tail) != SQLITE_OK) return failure(db_);
      if (!st) break;  // only blanks or comments remain
      const bool last = !tail || runsNothing(tail, end);
      if (last && single && !args.empty()) return keep(sql, st, args);
      single = false;
      Status b = bindArgs(db_, st, args, next);
      int rc = b ? sqlite3_step(st) : SQLITE_OK;
      while (b && rc == SQLITE_ROW) rc = sqlite3_step(st);
      Status done = !b || rc == SQLITE_DONE ? b : Status(failure(db_));
      sqlite3_finalize(st);
      keepBounds();
      if (!done) return done;
      if (!tail || tail == p) break;
      p = tail;
    }
    return Status();
  }

  // A query with arguments runs a prepared statement kept from an earlier
  // query or exec of the same text where there is one. The statement is
  // taken out of the cache while its rows are read and comes back when
  // they end (OpenRows). A new one is kept on the same terms as exec's.
  Result<std::unique_ptr<SqlRows>> queryText(const std::string& sql, const SqlArgs& args) {
    sqlite3_stmt* st = args.empty() ? nullptr : lend(sql);
    const bool fromCache = st != nullptr;
    if (!st) {
      // The engine passes over empty statements before the first; nothing
      // but blanks, comments and empty statements may follow it.
      const char* tail = nullptr;
      const char* end = sql.c_str() + sql.size();
      if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, &tail) != SQLITE_OK) return failure(db_);
      if (!st) return Error("sql: no statement in query");
      if (tail && !runsNothing(tail, end)) {
        sqlite3_finalize(st);
        return moreThanOneStatement();
      }
    }
    int want = sqlite3_bind_parameter_count(st);
    if (want != int(args.size())) {
      if (fromCache) store(sql, st);
      else sqlite3_finalize(st);
      return sqlArgCountError(want, int64_t(args.size()));
    }
    size_t next = 0;
    if (Status b = bindArgs(db_, st, args, next); !b) {
      sqlite3_finalize(st);
      return b.error();
    }
    // The first step runs the statement, so a failure is the query's.
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      Error e = failure(db_);
      sqlite3_finalize(st);
      keepBounds();
      return e;
    }
    // Kept only when it needed no file right and lifted no bound (checked
    // as it was prepared).
    const bool keepIt = !args.empty() && (fromCache || (!namesFile_ && !rebound_));
    keepBounds();
    return std::unique_ptr<SqlRows>(
        new SqliteRows(st, true, rc == SQLITE_ROW, open_, share_, keepIt ? sql : std::string()));
  }

  // The kept statement of sql, taken out of the cache; null when none.
  sqlite3_stmt* lend(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) return nullptr;
    sqlite3_stmt* st = it->second;
    cache_.erase(it);
    order_.remove(sql);
    return st;
  }

  // Keeps st under sql, the least recently used statement making room.
  void store(std::string sql, sqlite3_stmt* st) {
    if (cache_.size() >= kStmtCacheSize) {
      const std::string& old = order_.back();
      sqlite3_finalize(cache_[old]);
      cache_.erase(old);
      order_.pop_back();
    }
    order_.push_front(sql);
    cache_.emplace(std::move(sql), st);
  }

  sqlite3_stmt* cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) return nullptr;
    order_.remove(sql);
    order_.push_front(sql);
    return it->second;
  }

  Status runCached(sqlite3_stmt* st, const SqlArgs& args) {
    int want = sqlite3_bind_parameter_count(st);
    if (want != int(args.size())) return sqlArgCountError(want, int64_t(args.size()));
    size_t next = 0;
    Status b = bindArgs(db_, st, args, next);
    int rc = b ? sqlite3_step(st) : SQLITE_OK;
    while (b && rc == SQLITE_ROW) rc = sqlite3_step(st);
    Status done = !b || rc == SQLITE_DONE ? b : Status(failure(db_));
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return done;
  }

  // A one-statement text with arguments: prepared once, kept for the next
  // exec of the same text.
  // One that needs the file rights or may lift a bound is not kept: the
  // authorizer is asked only when a statement is prepared.
  Status keep(const std::string& sql, sqlite3_stmt* st, const SqlArgs& args) {
    if (namesFile_ || rebound_) {
      Status done = runCached(st, args);
      sqlite3_finalize(st);
      keepBounds();
      return done;
    }
    store(sql, st);
    return runCached(st, args);
  }

  sqlite3* db_;
  std::shared_ptr<SqlMemoryShare> share_;  // what its databases held in memory draw on
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::list<std::string> order_;  // most recently used first
  std::shared_ptr<OpenRows> open_;  // also who the connection is to its caches (SharedDraw)
  bool refused_ = false;    // the authorizer refused something in this statement
  bool sharedRefused_ = false;  // ... an ATTACH of a shared cache's name
  bool namesFile_ = false;  // this statement needs the file rights (ATTACH, VACUUM INTO, some pragmas)
  bool rebound_ = false;    // this statement may have lifted a bound (applyBounds)
  bool bounding_ = false;   // applyBounds runs its own pragmas
  std::atomic<bool> interrupted_{false};  // a break interrupted the engine since the last statement began
};

// The text of one part of a file: URI with its %HH escapes decoded, as the
// engine decodes them; a decoded NUL ends the part.
std::string uriDecoded(std::string_view part) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '%' && i + 2 < part.size() && hex(part[i + 1]) && hex(part[i + 2])) {
      c = char(val(part[i + 1]) << 4 | val(part[i + 2]));
      i += 2;
      if (c == '\0') break;
    }
    out += c;
  }
  return out;
}

// What the engine reads of a file: URI (the text after "file:"): its
// decoded path, whether its last mode parameter is "memory" and whether its
// last cache parameter is "shared" (each parameter replaces the one of its
// name before). The engine's rules: the path ends at '?' or '#', the query
// at '#'; parameters are split at '&' and '=' as written, before escapes
// are decoded, so an escaped '&' or '=' separates nothing; names and
// values are compared exactly.
struct UriParts {
  std::string path;
  bool modeMemory = false;
  bool sharedCache = false;
};

UriParts uriParts(std::string_view rest) {
  UriParts out;
  rest = rest.substr(0, rest.find('#'));
  if (rest.substr(0, 2) == "//") {  // an authority: the path starts at the next '/'
    size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  size_t q = rest.find('?');
  out.path = uriDecoded(rest.substr(0, q));
  std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      const std::string name = uriDecoded(param.substr(0, eq));
      if (name == "mode") out.modeMemory = uriDecoded(param.substr(eq + 1)) == "memory";
      if (name == "cache") out.sharedCache = uriDecoded(param.substr(eq + 1)) == "shared";
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return out;
}

// Whether the engine keeps the database of a file: URI in memory or in a
// private temporary file: its path is ":memory:" or empty, or its mode is
// memory.
bool uriHeldInMemory(std::string_view rest) {
  UriParts u = uriParts(rest);
  return u.path.empty() || u.path == ":memory:" || u.modeMemory;
}

// Whether a database name (a data source, an ATTACH's) asks the engine for a
// shared cache: a file: URI whose cache is "shared". The engine reads a
// name as a URI when it starts with "file:" (the driver opens every
// connection so).
bool asksSharedCache(std::string_view name) {
  return name.substr(0, 5) == "file:" && uriParts(name.substr(5)).sharedCache;
}

class SqliteDriver final : public SqlDriver {
 public:
  // The engine's own memory counts against the allocation limit of the
  // process: all its connections together may hold as much as one piece of
  // script data. Past it an allocation of the engine fails, and the
  // statement with it, where a statement that grows without bound (a
  // recursive query building text, a group_concat) would otherwise take the
  // machine's memory. The engine first gives back what its caches hold.
  //
  // The engine's "memdb" file layer is taken away, so a data source, an
  // ATTACH or a VACUUM INTO naming it (vfs=memdb in a URI) fails with "no
  // such vfs: memdb": such a database lives in the process's memory under
  // a name that every connection of the process shares (tasks that do not
  // share a handle included), and it is not a database held in memory to
  // the bound above (the engine gives it its name as a file name), so one
  // task could fill the engine's whole limit with it. The driver itself
  // never uses it.
  SqliteDriver() {
    // First: the engine takes its page cache only before it starts.
    boundPageCaches();
    auto limit = int64_t(scriptAllocationLimit());
    sqlite3_hard_heap_limit64(limit);
    sqlite3_soft_heap_limit64(limit);
    if (sqlite3_vfs* memdb = sqlite3_vfs_find("memdb")) sqlite3_vfs_unregister(memdb);
    checkSqliteFileOpens();
  }
  // SQLite reads no client files or variables beyond the database itself.
  Result<std::unique_ptr<SqlConn>> open(const std::string& dsn, const SqlClientRights& rights) override {
    if (asksSharedCache(dsn)) return sharedCacheRefused();
    std::shared_ptr<SqlMemoryShare> share = rights.memory ? rights.memory : std::make_shared<SqlMemoryShare>();
    auto open = std::make_shared<OpenRows>();
    SharedDraw draw(share, open.get());
    sqlite3* db = nullptr;
    // A private cache for the connection and for what it attaches, where no
    // URI asks otherwise (and those that do are refused).
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX |
                SQLITE_OPEN_PRIVATECACHE;
    int rc = sqlite3_open_v2(dsn.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      // The engine's words name no file: the data source follows them.
      std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      return Error(msg + ": " + dsn);
    }
    // A file the engine opened but cannot read as a database (its first
    // read comes here): its words ("file is not a database") name no file
    // either.
    auto named = [&](Error e) {
      const int code = sqlite3_errcode(db);
      return code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? Error(e.message() + ": " + dsn) : e;
    };
    if (!replaceUnsafeFunctions(db)) {
      Error e = named(failure(db));
      sqlite3_close_v2(db);
      return e;
    }
    sqlite3_busy_handler(db, waitWhileBusy, nullptr);
    sqlite3_extended_result_codes(db, 0);
    // Every so many virtual-machine steps: a break of the run the statement
    // serves interrupts it ("interrupted").
    sqlite3_progress_handler(db, kBreakPollSteps, [](void*) { return BreakScope::requested() ? 1 : 0; }, nullptr);
    auto conn = std::make_unique<SqliteConn>(db, share, std::move(open));
    if (Status st = conn->bindMemory(); !st) return named(st.error());  // the connection closes with conn
    return std::unique_ptr<SqlConn>(std::move(conn));
  }
  // Each connection to ":memory:", to a mode=memory URI or to the empty
  // name (a private temporary file) sees a database of its own. A URI is
  // read as the engine reads it (uriHeldInMemory).
  bool singleConnection(const std::string& dsn) const noexcept override {
    if (dsn.empty() || dsn == ":memory:") return true;
    return dsn.rfind("file:", 0) == 0 && uriHeldInMemory(std::string_view(dsn).substr(5));
  }
};

}  // namespace

int64_t sqliteTreeFloorBytes() noexcept {
  // Room for a few small tables (ten pages of the default size), more
  // where the limit is large, and at most a sixty-fourth of the floors'
  // part.
  const int64_t floors = floorsBytes();
  return std::min(std::max(int64_t(allMemoryBytes() / 1024), int64_t(64) << 10), floors / 64);
}

SqlDriver* sqliteDriver() {
  static SqliteDriver* d = new SqliteDriver();
  return d;
}

}  // namespace wexel
