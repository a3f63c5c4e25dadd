// The "postgres" driver over libpq: a conninfo text or a postgres:// URI,
// $1... placeholders, results in text form converted by column type OID.
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "internal/core/collections/byte_list.h"
#include "internal/core/io/fs/library_file.h"
#include "internal/core/io/fs/open_path.h"
#include "internal/core/io/library_environment.h"
#include "internal/core/io/optional_libraries.h"
#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/text/datetime.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// Type OIDs of the catalogue (pg_type.h), the ones we name or convert.
enum Oid_ : Oid {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
  kJson = 114, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
  kTimestamp = 1114, kTimestamptz = 1184, kInterval = 1186, kNumeric = 1700, kUuid = 2950, kJsonb = 3802,
};

std::string typeName(Oid t) {
  switch (t) {
    case kBool: return "BOOL";
    case kBytea: return "BYTEA";
    case kChar: return "CHAR";
    case kName: return "NAME";
    case kInt8: return "INT8";
    case kInt2: return "INT2";
    case kInt4: return "INT4";
    case kText: return "TEXT";
    case kOid: return "OID";
    case kJson: return "JSON";
    case kFloat4: return "FLOAT4";
    case kFloat8: return "FLOAT8";
    case kBpchar: return "BPCHAR";
    case kVarchar: return "VARCHAR";
    case kDate: return "DATE";
    case kTime: return "TIME";
    case kTimestamp: return "TIMESTAMP";
    case kTimestamptz: return "TIMESTAMPTZ";
    case kInterval: return "INTERVAL";
    case kNumeric: return "NUMERIC";
    case kUuid: return "UUID";
    case kJsonb: return "JSONB";
    default: return std::to_string(t);
  }
}

std::string trimmed(const char* s) {
  std::string m = s ? s : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ' || m.back() == '\t')) m.pop_back();
  return m;
}

// The server's primary message, or the library's text.
std::string resultError(PGconn* c, const PGresult* r) {
  if (r) {
    const char* p = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (p && *p) return p;
  }
  std::string m = trimmed(PQerrorMessage(c));
  return m.empty() ? "postgres: statement failed" : m;
}

// Reads "YYYY-MM-DD[ HH:MM:SS[.ffffff]][+hh[:mm[:ss]]]" (DateStyle ISO);
// false for anything else ("infinity", BC dates), which stays text.
bool parseIsoTime(const char* s, bool withTime, bool withZone, Value& out) {
  int64_t y = 0;
  int mo = 0, d = 0, h = 0, mi = 0, se = 0;
  int32_t ns = 0;
  int n = 0;
  if (std::sscanf(s, "%4ld-%2d-%2d%n", &y, &mo, &d, &n) != 3) return false;
  const char* p = s + n;
  if (withTime) {
    if (std::sscanf(p, " %2d:%2d:%2d%n", &h, &mi, &se, &n) != 3) return false;
    p += n;
    if (*p == '.') {
      ++p;
      int digits = 0;
      while (*p >= '0' && *p <= '9') {
        if (digits < 9) ns = ns * 10 + (*p - '0'), ++digits;
        ++p;
      }
      while (digits++ < 9) ns *= 10;
    }
  }
  int32_t off = 0;
  if (withZone) {
    if (*p != '+' && *p != '-') return false;
    int sign = *p == '-' ? -1 : 1;
    ++p;
    int oh = 0, om = 0, os = 0;
    if (std::sscanf(p, "%2d%n", &oh, &n) != 1) return false;
    p += n;
    if (*p == ':' && std::sscanf(p, ":%2d%n", &om, &n) == 1) p += n;
    if (*p == ':' && std::sscanf(p, ":%2d%n", &os, &n) == 1) p += n;
    off = sign * (oh * 3600 + om * 60 + os);
  }
  if (*p != '\0') return false;
  Value t = dateTimeFromCivil(y, mo, d, h, mi, se, ns, utcZone());
  out = off ? dateTimeAdd(*t.asDateTime(), -int64_t(off) * kNanosPerSecond) : t;
  return true;
}

// One cell from its text (NUL-terminated, len bytes) by the column's type.
SqlCell cellOf(Oid type, const char* v, int len) {
  Value t;
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return SqlCell::integer(std::strtoll(v, nullptr, 10));
    case kFloat4: return SqlCell::float32(std::strtof(v, nullptr));
    case kFloat8: return SqlCell::float64(std::strtod(v, nullptr));
    case kBool: return SqlCell::boolean(v[0] == 't');
    case kBytea: {
      size_t n = 0;
      unsigned char* b = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
      if (!b) return SqlCell::text(std::string(v, size_t(len)));
      SqlCell c = SqlCell::blob(std::string(reinterpret_cast<const char*>(b), n));
      PQfreemem(b);
      return c;
    }
    case kDate:
      if (parseIsoTime(v, false, false, t)) return SqlCell::passThrough(t);
      break;
    case kTimestamp:
      if (parseIsoTime(v, true, false, t)) return SqlCell::passThrough(t);
      break;
    case kTimestamptz:
      if (parseIsoTime(v, true, true, t)) return SqlCell::passThrough(t);
      break;
    default: break;
  }
  return SqlCell::text(std::string(v, size_t(len)));
}

// ---------------------------------------------------------------- cancelling a statement

using Clock = std::chrono::steady_clock;

// How long a statement is given to end once the server was asked to cancel
// it, counted from the break: past it the connection is hung up.
constexpr auto kCancelGrace = std::chrono::seconds(5);

// Set on the thread that sends a cancel request: the library's own connect
// and read of that request's connection give up at this time (the routed
// calls below), so a server or network that takes the request and never
// closes its connection does not keep the thread for ever.
thread_local std::optional<Clock::time_point> tCancelDeadline;

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
using RecvFn = ssize_t (*)(int, void*, size_t, int);
ConnectFn gConnect = nullptr;
RecvFn gRecv = nullptr;

// The library's connect: on a cancel's thread, without blocking past its
// deadline.
int libpqConnect(int fd, const sockaddr* addr, socklen_t len) {
  if (!tCancelDeadline) return gConnect(fd, addr, len);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return gConnect(fd, addr, len);
  int rc = gConnect(fd, addr, len);
  if (rc != 0 && errno == EINPROGRESS) {
    if (waitForDescriptor(fd, POLLOUT, *tCancelDeadline, nullptr, false) == FdWait::Ready) {
      int err = 0;
      socklen_t n = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) err = errno;
      rc = err ? -1 : 0;
      errno = err;
    } else {
      errno = ETIMEDOUT;
    }
  }
  const int saved = errno;
  ::fcntl(fd, F_SETFL, flags);
  errno = saved;
  return rc;
}

// The library's recv: on a cancel's thread, the wait for the server to
// close the request's connection ends at its deadline.
ssize_t libpqRecv(int fd, void* buf, size_t n, int flags) {
  if (tCancelDeadline && waitForDescriptor(fd, POLLIN, *tCancelDeadline, nullptr, false) == FdWait::TimedOut) {
    errno = ETIMEDOUT;
    return -1;
  }
  return gRecv(fd, buf, n, flags);
}

// A cancel request on its way. The protocol sends it over a connection of
// its own, and the library waits until the server closes that connection:
// that wait runs on a thread of its own, which ends when the server has
// taken the request or at the deadline (where the library's calls cannot be
// routed, when the server lets go).
struct CancelFlight {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Clock::time_point deadline;
};

// Asks the server to cancel what runs on c, without waiting; null when no
// request could be sent.
std::shared_ptr<CancelFlight> sendCancel(PGconn* c, Clock::time_point deadline) {
  PGcancel* k = PQgetCancel(c);
  if (!k) return nullptr;
  auto flight = std::make_shared<CancelFlight>();
  flight->deadline = deadline;
  try {
    std::thread([k, flight] {
      tCancelDeadline = flight->deadline;
      char err[256];
      (void)PQcancel(k, err, sizeof err);
      PQfreeCancel(k);
      std::lock_guard lk(flight->mu);
      flight->done = true;
      flight->cv.notify_all();
    }).detach();
  } catch (...) {  // no thread: the hang-up after the grace still comes
    PQfreeCancel(k);
    return nullptr;
  }
  return flight;
}

// "postgres: out of memory (a result may hold N bytes)": the rows a result
// set would hold at once (one row as it comes, or the rest of a result
// taken in because the connection is needed) go past the allocation limit.
// A refusal a script may catch, as SQLite's out of memory.
Error resultMemoryError() {
  return Error::refusal(
      format("postgres: out of memory (a result may hold %d bytes)", int64_t(scriptAllocationLimit())));
}

// The bytes of a row's values as the library holds them.
uint64_t rowBytes(const PGresult* r) {
  uint64_t n = 0;
  for (int i = 0, cols = PQnfields(r); i < cols; ++i) n += uint64_t(PQgetlength(r, 0, i)) + 1;
  return n;
}

class PgRows;

// What a connection and the result set reading from it share. One thread
// at a time uses the connection: every use takes mu (a result set may be
// closed from another thread than the one running statements).
struct PgLink {
  std::mutex mu;
  PGconn* c = nullptr;      // null once the connection is closed
  PgRows* reading = nullptr;  // the result set whose rows are still on their way
  std::optional<Clock::time_point> hangUpAt;  // the statement was asked to cancel: hung up at this time
  std::shared_ptr<CancelFlight> cancel;       // the last cancel request sent

  // The next result of the statement sent, waiting as long as the server
  // works; null once all have come. A break asks the server to cancel the
  // statement (which then ends with the server's error) and the wait goes
  // on for the grace; a statement whose results have not all come by then
  // (a server that no longer answers, or a result still on its way) is hung
  // up on, and the connection is broken.
  PGresult* nextResult() {
    while (PQisBusy(c)) {
      const int fd = PQsocket(c);
      if (fd < 0) break;
      const Clock::time_point now = Clock::now();
      if (hangUpAt && now >= *hangUpAt) {
        ::shutdown(fd, SHUT_RDWR);
        PQconsumeInput(c);
        break;
      }
      // Looked at every kPoll, also when the socket says nothing: bytes the
      // TLS layer has already taken in show on no socket.
      Clock::time_point until = now + BreakScope::kPoll;
      if (hangUpAt) until = std::min(until, *hangUpAt);
      const FdWait w = waitForDescriptor(fd, POLLIN, until, nullptr, !hangUpAt);
      if (w == FdWait::Broken) cancelNow();
      if (w == FdWait::Failed || !PQconsumeInput(c)) break;
    }
    return PQgetResult(c);
  }

  // Asks the server to cancel the statement sent; it is hung up on after
  // the grace.
  void cancelNow() {
    if (hangUpAt) return;
    hangUpAt = Clock::now() + kCancelGrace;
    cancel = sendCancel(c, *hangUpAt);
  }

  // The rest of the statement's results is not wanted: read and dropped.
  // Unless all of it has come already, the server is first asked to cancel
  // the statement when cancelFirst (never inside a transaction, which the
  // cancel would fail: there the rest is read).
  void dropRest(bool cancelFirst) {
    if (cancelFirst && !hangUpAt && PQconsumeInput(c)) {
      for (;;) {
        if (PQisBusy(c)) {
          cancelNow();
          break;
        }
        PGresult* r = PQgetResult(c);
        if (!r) return;
        PQclear(r);
      }
    }
    while (PGresult* r = nextResult()) PQclear(r);
  }

  // Before a statement is sent: a result set still reading takes the rest
  // of its rows in, and a cancel request still on its way has been taken
  // (or given up): sent late, it would end the new statement.
  Status readyToSend();
};

// A query's rows, one at a time as the server sends them (the library's
// single-row mode): a result of any size holds one row, and the query gives
// its result set at the first row. The rows keep the connection until their
// end. Should the connection be needed before (another statement on it, in
// the task's transaction say), the rest of the rows is taken in and held,
// up to the allocation limit; past it the rows end with the refusal. A
// result set closed before its end lets the statement go: the server is
// asked to cancel it (not inside a transaction, which the cancel would
// fail: there the rest is read), and what is still on its way is read and
// dropped.
class PgRows final : public SqlRows {
 public:
  // first: the query's first result (a row, or the end of no rows), taken.
  PgRows(std::shared_ptr<PgLink> link, PGresult* first, bool inTransaction)
      : link_(std::move(link)), inTransaction_(inTransaction) {
    for (int i = 0, n = PQnfields(first); i < n; ++i) {
      names_.emplace_back(PQfname(first, i));
      types_.push_back(PQftype(first, i));
    }
    if (PQresultStatus(first) == PGRES_SINGLE_TUPLE) {
      pending_ = first;
      link_->reading = this;
      streaming_ = true;
    } else {
      PQclear(first);
    }
  }
  ~PgRows() override { close(); }
  const std::vector<std::string>& columnNames() const override { return names_; }
  std::vector<std::string> columnTypes() const override {
    std::vector<std::string> out;
    for (Oid t : types_) out.push_back(typeName(t));
    return out;
  }
  bool holdsConnection() const noexcept override { return streaming_; }

  Result<SqlStep> next() override {
    std::lock_guard lk(link_->mu);
    PQclear(current_);
    current_ = nullptr;
    heldRow_ = -1;
    if (heldNext_ < heldRows_) {
      heldRow_ = int64_t(heldNext_++);
      return SqlStep::Row;
    }
    dropHeld();
    if (failed_) {
      Error e = std::move(*failed_);
      failed_.reset();
      return e;
    }
    if (pending_) {
      current_ = pending_;
      pending_ = nullptr;
      return SqlStep::Row;
    }
    if (link_->reading != this) return SqlStep::End;
    PGresult* r = link_->nextResult();
    switch (PQresultStatus(r)) {
      case PGRES_SINGLE_TUPLE:
        if (rowBytes(r) > scriptAllocationLimit()) {
          PQclear(r);
          letGo(!inTransaction_);
          return resultMemoryError();
        }
        current_ = r;
        return SqlStep::Row;
      case PGRES_TUPLES_OK:
        PQclear(r);
        letGo();
        return SqlStep::End;
      default: {
        // The server's error (a later row that failed, a cancel), or the
        // connection lost.
        std::string msg = resultError(link_->c, r);
        PQclear(r);
        letGo();
        return Error(msg);
      }
    }
  }

  Status scan(std::vector<SqlCell>& out) override {
    std::lock_guard lk(link_->mu);
    out.resize(names_.size());
    if (heldRow_ >= 0) {
      const HeldCell* cells = &heldCells_[size_t(heldRow_) * names_.size()];
      for (size_t i = 0; i < names_.size(); ++i)
        out[i] = cells[i].len < 0 ? SqlCell::null() : cellOf(types_[i], held_.data() + cells[i].at, int(cells[i].len));
      return Status();
    }
    if (!current_) return Error("sql: Rows are closed");
    for (int i = 0; i < int(names_.size()); ++i)
      out[i] = PQgetisnull(current_, 0, i) ? SqlCell::null()
                                           : cellOf(types_[i], PQgetvalue(current_, 0, i), PQgetlength(current_, 0, i));
    return Status();
  }

  void close() noexcept override {
    std::lock_guard lk(link_->mu);
    PQclear(current_);
    PQclear(pending_);
    current_ = pending_ = nullptr;
    heldRow_ = -1;
    heldNext_ = heldRows_;
    dropHeld();
    failed_.reset();
    letGo(!inTransaction_);
  }

  // Under the link's lock, the connection needed for another statement:
  // the rest of the rows is read and held.
  void takeRestIn() {
    if (pending_) {
      const bool kept = hold(pending_);
      PQclear(pending_);
      pending_ = nullptr;
      if (!kept) return;
    }
    while (link_->reading == this) {
      PGresult* r = link_->nextResult();
      const ExecStatusType s = PQresultStatus(r);
      if (s == PGRES_SINGLE_TUPLE && hold(r)) {
        PQclear(r);
        continue;
      }
      if (s != PGRES_SINGLE_TUPLE && s != PGRES_TUPLES_OK) failed_ = Error(resultError(link_->c, r));
      PQclear(r);
      letGo();
    }
  }

  // Under the link's lock, the connection closing: the rows end there.
  void connectionGone() {
    if (link_->reading == this) failed_ = Error("postgres: the connection is closed");
    link_->reading = nullptr;
  }

 private:
  struct HeldCell {
    uint64_t at;
    int64_t len;  // -1: NULL
  };

  // Appends the row r to the held rows; false (and the rows end with the
  // refusal, the rest let go) past the allocation limit.
  bool hold(const PGresult* r) {
    const size_t cols = names_.size();
    const uint64_t bytes = held_.size() + rowBytes(r);
    const uint64_t cells = heldCells_.size() + cols;
    const uint64_t bytesCap = held_.capacity() < bytes ? grownCapacity(held_.capacity(), bytes) : held_.capacity();
    const uint64_t cellsCap =
        heldCells_.capacity() < cells ? grownCapacity(heldCells_.capacity(), cells) : heldCells_.capacity();
    if (bytesCap + cellsCap * sizeof(HeldCell) > scriptAllocationLimit()) {
      dropHeld();
      heldNext_ = heldRows_ = 0;
      failed_ = resultMemoryError();
      letGo(!inTransaction_);
      return false;
    }
    held_.reserve(bytesCap);
    heldCells_.reserve(cellsCap);
    for (int i = 0; i < int(cols); ++i) {
      if (PQgetisnull(r, 0, i)) {
        heldCells_.push_back({0, -1});
        continue;
      }
      const int len = PQgetlength(r, 0, i);
      heldCells_.push_back({held_.size(), len});
      held_.append(PQgetvalue(r, 0, i), size_t(len));
      held_.push_back('\0');  // the cell readers take NUL-terminated text
    }
    ++heldRows_;
    return true;
  }

  void dropHeld() {
    std::string().swap(held_);
    std::vector<HeldCell>().swap(heldCells_);
    if (heldNext_ >= heldRows_) heldNext_ = heldRows_ = 0;
  }

  // The statement's remaining results are dropped (with a cancel first
  // when asked: PgLink::dropRest); the connection is free again.
  void letGo(bool cancelFirst = false) {
    if (link_->reading != this) return;
    link_->dropRest(cancelFirst);
    link_->reading = nullptr;
  }

  std::shared_ptr<PgLink> link_;
  const bool inTransaction_;
  bool streaming_ = false;
  std::vector<std::string> names_;
  std::vector<Oid> types_;
  PGresult* pending_ = nullptr;  // the first row, not yet given
  PGresult* current_ = nullptr;  // the current row, as it came
  // The rows taken in when the connection was needed: their values, each
  // followed by a NUL, and one cell per column per row.
  std::string held_;
  std::vector<HeldCell> heldCells_;
  size_t heldRows_ = 0, heldNext_ = 0;
  int64_t heldRow_ = -1;          // the current row among them
  std::optional<Error> failed_;  // how the rows end after the held ones
};

Status PgLink::readyToSend() {
  if (reading) reading->takeRestIn();
  if (cancel) {
    std::unique_lock lk(cancel->mu);
    const Clock::time_point until = cancel->deadline + kCancelGrace;
    if (waitOnCondition(lk, cancel->cv, [&] { return cancel->done; }, until) == WaitEnd::Broken)
      return Error("postgres: interrupted");
  }
  cancel.reset();
  hangUpAt.reset();
  return Status();
}

std::string floatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// Text-form parameters with their types; bytes in binary form.
struct PgParams {
  std::vector<Oid> types;
  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;

  explicit PgParams(const SqlArgs& args) {
    size_t n = args.size();
    types.assign(n, 0);
    texts.resize(n);
    values.assign(n, nullptr);
    lengths.assign(n, 0);
    formats.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const Value& v = args[i];
      if (v.isNull()) continue;
      if (v.isBool()) types[i] = kBool, texts[i] = v.asBool() ? "t" : "f";
      else if (v.isInt()) types[i] = kInt8, texts[i] = std::to_string(v.asInt());
      else if (v.isUint()) types[i] = kNumeric, texts[i] = std::to_string(v.asUint());
      else if (v.isFloat()) types[i] = kFloat8, texts[i] = floatText(v.asFloat());
      else if (v.isString()) texts[i] = std::string(v.asString());  // the server infers the type
      else if (v.isDateTime()) {
        CivilTime c = civilTimeAt(v.asDateTime()->sec, v.asDateTime()->nsec, utcZone());
        types[i] = kTimestamptz;
        texts[i] = format("%04d-%02d-%02d %02d:%02d:%02d.%06d+00", c.year, c.month, c.day, c.hour, c.minute,
                          c.second, c.nsec / 1000);
        if (c.year < 1) texts[i] = format("%04d-%02d-%02d %02d:%02d:%02d.%06d+00 BC", 1 - c.year, c.month, c.day,
                                          c.hour, c.minute, c.second, c.nsec / 1000);
      } else if (ByteList* b = v.objectAs<ByteList>()) {
        auto bs = b->Bytes();
        types[i] = kBytea;
        texts[i].assign(reinterpret_cast<const char*>(bs.data()), bs.size());
        formats[i] = 1;
      }
      values[i] = texts[i].data();
      lengths[i] = int(texts[i].size());
    }
  }
};

class PgConn final : public SqlConn {
 public:
  explicit PgConn(PGconn* c) : link_(std::make_shared<PgLink>()) { link_->c = c; }
  ~PgConn() override {
    std::lock_guard lk(link_->mu);
    if (link_->reading) link_->reading->connectionGone();
    PQfinish(link_->c);
    link_->c = nullptr;
  }

  bool alive() noexcept override {
    std::lock_guard lk(link_->mu);
    PGconn* c = link_->c;
    if (PQstatus(c) != CONNECTION_OK) return false;
    // An idle connection has nothing to read unless it listens for
    // notifications; anything else readable is the server's goodbye (an
    // error before it hangs up) or the hang-up itself.
    pollfd p{PQsocket(c), POLLIN, 0};
    if (p.fd < 0) return false;
    if (::poll(&p, 1, 0) <= 0) return true;
    if (!PQconsumeInput(c) || PQstatus(c) != CONNECTION_OK) return false;
    bool notified = false;
    while (PGnotify* n = PQnotifies(c)) {
      notified = true;
      PQfreemem(n);
    }
    return notified;
  }
  bool broken() const noexcept override {
    std::lock_guard lk(link_->mu);
    return PQstatus(link_->c) != CONNECTION_OK;
  }

  Status ping() override {
    std::lock_guard lk(link_->mu);
    if (Status ready = link_->readyToSend(); !ready) return ready;
    PGresult* r = finish(PQsendQuery(c(), ""));
    bool ok = PQresultStatus(r) == PGRES_EMPTY_QUERY || PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string msg = ok ? "" : resultError(c(), r);
    PQclear(r);
    if (!ok) return Error(msg);
    return Status();
  }

  Status exec(const std::string& sql, const SqlArgs& args) override {
    std::lock_guard lk(link_->mu);
    if (Status ready = link_->readyToSend(); !ready) return ready;
    PGresult* r = run(sql, args);
    if (Status copy = refuseCopy(r); !copy) return copy;
    ExecStatusType s = PQresultStatus(r);
    bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
    std::string msg = ok ? "" : resultError(c(), r);
    PQclear(r);
    if (!ok) return Error(msg);
    return Status();
  }

  Result<std::unique_ptr<SqlRows>> query(const std::string& sql, const SqlArgs& args) override {
    std::lock_guard lk(link_->mu);
    if (Status ready = link_->readyToSend(); !ready) return ready.error();
    const PGTransactionStatusType tx = PQtransactionStatus(c());
    // Always the extended protocol, so a query is one statement.
    PgParams p(args);
    PGresult* r = nullptr;
    if (PQsendQueryParams(c(), sql.c_str(), int(args.size()), p.types.data(), p.values.data(), p.lengths.data(),
                          p.formats.data(), 0)) {
      PQsetSingleRowMode(c());
      r = link_->nextResult();
    }
    if (Status copy = refuseCopy(r); !copy) return copy.error();
    const ExecStatusType s = PQresultStatus(r);
    const bool inTransaction = tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR;
    if (s == PGRES_SINGLE_TUPLE && rowBytes(r) > scriptAllocationLimit()) {
      PQclear(r);
      link_->dropRest(!inTransaction);
      return resultMemoryError();
    }
    if (s != PGRES_SINGLE_TUPLE && s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
      std::string msg = resultError(c(), r);
      PQclear(r);
      link_->dropRest(false);
      return Error(msg);
    }
    if (s != PGRES_SINGLE_TUPLE) link_->dropRest(false);
    return std::unique_ptr<SqlRows>(new PgRows(link_, r, inTransaction));
  }

  bool inTransaction() noexcept override {
    std::lock_guard lk(link_->mu);
    PGTransactionStatusType t = PQtransactionStatus(c());
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
  }
  void rollback() noexcept override {
    std::lock_guard lk(link_->mu);
    // Waited for as a statement is, so a server that stalls holds it no
    // longer than a break and the hang-up grace.
    if (PQstatus(c()) == CONNECTION_OK && link_->readyToSend()) PQclear(finish(PQsendQuery(c(), "ROLLBACK")));
  }

 private:
  PGconn* c() const noexcept { return link_->c; }

  // COPY with the client's side (FROM STDIN, TO STDOUT) would have the
  // client send or take the data: the driver does neither. The copy is ended
  // at once, its results drained, and the connection is ready again.
  Status refuseCopy(PGresult* r) {
    ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COPY_IN && s != PGRES_COPY_OUT && s != PGRES_COPY_BOTH) return Status();
    PQclear(r);
    if (s == PGRES_COPY_IN) {
      PQputCopyEnd(c(), "the client sends no COPY data");
    } else {
      char* row = nullptr;
      while (PQgetCopyData(c(), &row, 0) > 0) PQfreemem(row);
    }
    while (PGresult* rest = PQgetResult(c())) PQclear(rest);
    return Error("sql: COPY from or to the client is not supported");
  }

  PGresult* run(const std::string& sql, const SqlArgs& args) {
    // Without arguments the simple protocol, which takes several
    // statements in one text; with them, one statement and its parameters.
    if (args.empty()) return finish(PQsendQuery(c(), sql.c_str()));
    PgParams p(args);
    return finish(PQsendQueryParams(c(), sql.c_str(), int(args.size()), p.types.data(), p.values.data(),
                                    p.lengths.data(), p.formats.data(), 0));
  }

  // The results of the statement just sent, kept as PQexec keeps them (the
  // last one; a COPY ends the wait). Rows come one at a time and are
  // dropped, so a statement whose rows nobody keeps holds none of them.
  // Null when the statement could not be sent.
  PGresult* finish(int sent) {
    if (!sent) return nullptr;
    PQsetSingleRowMode(c());
    PGresult* last = nullptr;
    while (PGresult* r = link_->nextResult()) {
      PQclear(last);
      last = r;
      const ExecStatusType s = PQresultStatus(r);
      if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH || PQstatus(c()) == CONNECTION_BAD) break;
    }
    return last;
  }

  std::shared_ptr<PgLink> link_;
};

// ---------------------------------------------------------------- what libpq reads on its own

// Beyond its connection keywords libpq reads variables of the environment
// (PGDATESTYLE, PGTZ and PGGEQO, which it sends to the server as settings;
// PGSERVICE and the service files' places; HOME), and when a server asks
// for GSSAPI authentication it has the Kerberos library read the credential
// cache KRB5CCNAME names (quoting its path in the error), its configuration
// and key tables. No connection keyword turns any of that off. The
// library's own calls of getenv follow its rule (library_environment.h,
// routed as it loads), and its calls of the GSSAPI functions are routed
// through the checks below: a thread connecting for an opener without Env
// has the library see an empty environment, one connecting for an opener
// without FileRead or Env has every GSSAPI function refuse before Kerberos
// is reached. Other threads and other connections are not touched.

thread_local bool tGssapiRefused = false;  // an authentication step was refused

constexpr uint32_t kGssFailure = 13u << 16;  // GSS_S_FAILURE

// Kerberos reads both the environment and files.
bool gssapiForbidden() { return !libraryMay(SR::FileRead | SR::Environment); }

// The GSSAPI functions libpq calls, with their own signatures (the types
// are pointers, 32-bit status words and an int).
using GssImportNameFn = uint32_t (*)(uint32_t*, void*, void*, void**);
using GssAcquireCredFn = uint32_t (*)(uint32_t*, void*, uint32_t, void*, int, void**, void**, uint32_t*);
using GssInitSecContextFn = uint32_t (*)(uint32_t*, void*, void**, void*, void*, uint32_t, uint32_t, void*, void*,
                                         void**, void*, uint32_t*, uint32_t*);
using GssDisplayStatusFn = uint32_t (*)(uint32_t*, uint32_t, int, void*, uint32_t*, void*);

GssImportNameFn gGssImportName = nullptr;
GssAcquireCredFn gGssAcquireCred = nullptr;
GssInitSecContextFn gGssInitSecContext = nullptr;
GssDisplayStatusFn gGssDisplayStatus = nullptr;

uint32_t refuseGssapi(uint32_t* minor) {
  if (minor) *minor = 0;
  return kGssFailure;
}

// The first step of GSSAPI authentication (the server's name).
uint32_t libpqGssImportName(uint32_t* minor, void* name, void* type, void** out) {
  if (!gssapiForbidden()) return gGssImportName(minor, name, type, out);
  if (out) *out = nullptr;
  tGssapiRefused = true;
  return refuseGssapi(minor);
}
// The step that reads the credential cache (authentication).
uint32_t libpqGssInitSecContext(uint32_t* minor, void* cred, void** ctx, void* target, void* mech, uint32_t flags,
                                uint32_t time, void* bindings, void* input, void** actualMech, void* output,
                                uint32_t* retFlags, uint32_t* timeRec) {
  if (!gssapiForbidden())
    return gGssInitSecContext(minor, cred, ctx, target, mech, flags, time, bindings, input, actualMech, output, retFlags,
                              timeRec);
  tGssapiRefused = true;
  return refuseGssapi(minor);
}
// Whether there are credentials for GSSAPI encryption: none.
uint32_t libpqGssAcquireCred(uint32_t* minor, void* name, uint32_t time, void* mechs, int usage, void** cred,
                             void** actualMechs, uint32_t* timeRec) {
  if (!gssapiForbidden()) return gGssAcquireCred(minor, name, time, mechs, usage, cred, actualMechs, timeRec);
  if (cred) *cred = nullptr;
  return refuseGssapi(minor);
}
// The text of a refusal: none (the driver gives its own message).
uint32_t libpqGssDisplayStatus(uint32_t* minor, uint32_t status, int type, void* mech, uint32_t* context, void* text) {
  if (!gssapiForbidden()) return gGssDisplayStatus(minor, status, type, mech, context, text);
  return refuseGssapi(minor);
}

// libpq reads an sslkey that holds a colon as "engine:key" and has OpenSSL
// load that engine: a name that is a path is a shared object loaded into
// the process, whose code then runs. The key may come from the data source
// (checked before the open, loadsClientCode) or from a service file it
// names, so libpq's call of ENGINE_by_id is routed too: it refuses while
// this thread connects for an opener that may not run programs (the
// rights of the connect's LibraryRightsScope).
thread_local bool tEngineRefused = false;  // an engine was asked for and refused

using EngineByIdFn = void* (*)(const char*);
EngineByIdFn gEngineById = nullptr;

void* libpqEngineById(const char* id) {
  if (libraryMay(SR::SysExec)) return gEngineById(id);
  tEngineRefused = true;
  return nullptr;
}

// libpq asks this for the passphrase of an encrypted client key, in place
// of OpenSSL's prompt (which reads the terminal or the program's standard
// input): the connection's sslpassword, else none, and the key does not
// load.
thread_local bool tKeyPassphraseMissing = false;  // a key needed a passphrase no one gave

int keyPassphrase(char* buf, int size, PGconn* conn) {
  const int n = PQdefaultSSLKeyPassHook_OpenSSL(buf, size, conn);
  if (n > 0) return n;
  if (size > 0) buf[0] = '\0';
  tKeyPassphraseMissing = true;
  return -1;
}

// Whether libpq reads this sslkey as an engine's key (its own rule: any
// colon).
bool namesEngine(const char* sslkey) { return std::strchr(sslkey, ':') != nullptr; }

// Reroutes one function libpq imports; `real` keeps the one it reached.
template <typename F>
bool route(const char* name, F& real, F check) {
  real = reinterpret_cast<F>(gLibpq.redirectImport(name, reinterpret_cast<void*>(check)));
  return real != nullptr;
}

// Loads libpq and, the first time, routes its calls; false when the library
// is missing. Every use of the library starts here, so nothing calls into
// it before its calls are routed.
bool libpqReady() {
  if (!gLibpq.load()) return false;
  static std::once_flag once;
  std::call_once(once, [] {
    // A libpq built without GSSAPI calls none of its functions.
    route("gss_import_name", gGssImportName, libpqGssImportName);
    route("gss_init_sec_context", gGssInitSecContext, libpqGssInitSecContext);
    route("gss_acquire_cred", gGssAcquireCred, libpqGssAcquireCred);
    route("gss_display_status", gGssDisplayStatus, libpqGssDisplayStatus);
    // A libpq built without engine support never calls it.
    route("ENGINE_by_id", gEngineById, libpqEngineById);
    // Where these cannot be routed, a cancel's thread waits for the server.
    route("connect", gConnect, libpqConnect);
    route("recv", gRecv, libpqRecv);
    PQsetSSLKeyPassHook_OpenSSL(keyPassphrase);
  });
  return true;
}

// Whether libpq's calls are routed (after libpqReady): where they cannot be
// (another processor), an opener without every right cannot be served.
bool libpqRouted() { return gLibpq.environmentRouted(); }

// The checks for one connect on this thread, with the opener's rights.
class ClientScope {
 public:
  explicit ClientScope(const SqlClientRights& rights) noexcept
      : rights_(rights.refused()), gssapi_(tGssapiRefused), engine_(tEngineRefused), passphrase_(tKeyPassphraseMissing) {
    tGssapiRefused = false;
    tEngineRefused = false;
    tKeyPassphraseMissing = false;
  }
  ~ClientScope() {
    tGssapiRefused = gssapi_;
    tEngineRefused = engine_;
    tKeyPassphraseMissing = passphrase_;
  }
  ClientScope(const ClientScope&) = delete;
  ClientScope& operator=(const ClientScope&) = delete;
  // A GSSAPI authentication step was refused in the scope.
  bool gssapiRefused() const noexcept { return tGssapiRefused; }
  // An OpenSSL engine was asked for and refused in the scope.
  bool engineRefused() const noexcept { return tEngineRefused; }
  // An encrypted client key was met with no sslpassword in the scope.
  bool passphraseMissing() const noexcept { return tKeyPassphraseMissing; }

 private:
  LibraryRightsScope rights_;
  bool gssapi_, engine_, passphrase_;
};

void ignoreNotice(void*, const char*) {}

// The connection keywords whose values are files of this machine; left
// unset, the library reads its own defaults (~/.pgpass, ~/.postgresql/...).
constexpr const char* kFileKeys[] = {"passfile", "sslcert", "sslkey", "sslrootcert", "sslcrl", "sslcrldir"};

bool isFileKey(const char* k) {
  for (const char* f : kFileKeys)
    if (std::strcmp(k, f) == 0) return true;
  return false;
}

// A path below a file can never exist: the library looks, finds nothing,
// and reads nothing (nor warns, as it would for a device).
constexpr const char* kNowhere = "/dev/null/nowhere";

// The first line of a library message.
std::string firstLine(const char* s) {
  std::string m = trimmed(s);
  return m.substr(0, m.find('\n'));
}

// One keyword='value' pair of a connection text.
void appendParam(std::string& out, const char* key, const char* val) {
  out += out.empty() ? "" : " ";
  out += key;
  out += "='";
  for (const char* p = val; *p; ++p) {
    if (*p == '\\' || *p == '\'') out += '\\';
    out += *p;
  }
  out += '\'';
}

// The connection text the library is given. With every right, the data
// source as it is. Otherwise every keyword is spelt out in a text of
// keyword='value' pairs, with GSSAPI encryption (whose first step reads the
// Kerberos credential cache) off unless the opener asked for it, and, where
// the opener may not read files, the file keywords it left unset pointing
// nowhere. (Where it may not read the environment, the library sees none
// while it connects: ClientScope.) A service named by PGSERVICE, for an
// opener that may read the environment but not files, cannot be kept from
// the library, which would read its service file: such a connection is
// refused.
Result<std::string> connectionText(const std::string& dsn, const SqlClientRights& rights) {
  if (rights.files && rights.env) return dsn;
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &err);
  if (!opts) {
    std::string msg = err ? firstLine(err) : "postgres: invalid connection text";
    if (err) PQfreemem(err);
    return Error(msg);
  }
  std::string out;
  bool service = false;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    const char* val = o->val;
    if (std::strcmp(o->keyword, "service") == 0) service = val != nullptr;
    if ((!val || !*val) && !rights.files && isFileKey(o->keyword)) val = kNowhere;  // '' means the default file
    if (!val && std::strcmp(o->keyword, "gssencmode") == 0) val = "disable";
    if (val) appendParam(out, o->keyword, val);
  }
  PQconninfoFree(opts);
  if (!rights.files && rights.env && !service && std::getenv("PGSERVICE"))
    return Error("postgres: PGSERVICE is set in the environment, and this connection may not read its service file");
  return out;
}

// The home folder libpq takes its default files from: HOME as the library
// sees it and, where that is unset or empty, the account's own. Empty
// when neither is known (the library then reads no default).
std::string libpqHome(const SqlClientRights& rights) {
  if (const char* h = rights.env ? std::getenv("HOME") : nullptr; h && *h) return h;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

// Where libpq looks for the system's service file when PGSYSCONFDIR is
// unset: the folder it was built with (Debian's).
constexpr const char* kSysconfdir = "/etc/postgresql-common";

// Whether something is at path (links followed), as the library asks
// before it opens a file it may do without.
bool entryAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// What a service file says of one service.
enum class ServiceEntry : uint8_t {
  Missing,  // no entry of that name
  Found,    // the entry, read whole
  Broken,   // a line the library refuses (it then fails the connect with its own words)
};

// Whether the library knows the keyword (a service's entry may set only
// those).
bool libpqKeyword(std::string_view key) {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    if (PQconninfoOption* opts = PQconninfoParse("", nullptr)) {
      for (PQconninfoOption* o = opts; o->keyword; ++o) out.emplace_back(o->keyword);
      PQconninfoFree(opts);
    }
    return out;
  }();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Reads the entry [name] of a service file, already checked
// (checkFileForLibrary), the way libpq reads it: the whole file, line by
// line; a line counts up to its first NUL byte; blanks around it dropped;
// empty lines and '#' lines skipped; a line starting with '[' is a group
// header, and it opens the entry when it starts with "[name]" (what
// follows is ignored); the entry ends at the next header. In it, each line
// is keyword=value split at the first '=' (nothing trimmed around it), the
// first value of a keyword counts, and a line without '=', an unknown
// keyword or a nested service breaks the entry. A line starting with
// "ldap" asks a directory server, which only the library can; it is
// passed over. The file is opened without waiting: an entry swapped for a
// pipe since its check is refused, and reads as holding nothing.
ServiceEntry readServiceEntry(const std::string& path, const std::string& name,
                              std::map<std::string, std::string>& into) {
  auto opened = openPath(path, PathAccess::Read, OtherFiles::Refuse);
  if (!opened) return ServiceEntry::Missing;
  const int fd = opened.value().fd;
  bool in = false;
  std::optional<ServiceEntry> verdict;
  // One line; false once the verdict is known.
  auto take = [&](std::string_view line) {
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') return true;
    if (line.front() == '[') {
      if (in) {
        verdict = ServiceEntry::Found;
        return false;
      }
      in = line.size() > name.size() + 1 && line.substr(1, name.size()) == name && line[name.size() + 1] == ']';
      return true;
    }
    if (!in || line.substr(0, 4) == "ldap") return true;
    const size_t eq = line.find('=');
    const std::string_view key = line.substr(0, eq);
    if (eq == std::string_view::npos || key == "service" || !libpqKeyword(key)) {
      verdict = ServiceEntry::Broken;
      return false;
    }
    into.emplace(std::string(key), std::string(line.substr(eq + 1)));
    return true;
  };
  // Only the start of a line up to its first NUL matters: the rest of a
  // long line is not kept.
  std::string line;
  bool cut = false;
  char buf[8192];
  for (ssize_t n; !verdict && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::string_view rest(buf, size_t(n)); !rest.empty() && !verdict;) {
      const size_t nl = rest.find('\n');
      const std::string_view piece = rest.substr(0, nl);
      if (!cut) {
        line.append(piece);
        cut = line.find('\0') != std::string::npos;
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
      if (!take(line)) break;
      line.clear();
      cut = false;
    }
  }
  if (!verdict && !line.empty()) take(line);
  ::close(fd);
  if (verdict) return *verdict;
  return in ? ServiceEntry::Found : ServiceEntry::Missing;
}

// The entry of the service a connection names (the data source's
// `service`, else PGSERVICE), found as libpq finds it, each service file
// checked (library_file.h) before the library opens it: PGSERVICEFILE, or
// else ~/.pg_service.conf when there is one; only where that file has no
// such entry, pg_service.conf in PGSYSCONFDIR (or the library's own
// folder) when there is one. A service that none of them defines is
// refused here. `broken`: a file's entry the library refuses, which it
// reports itself.
Status serviceEntry(const std::string& service, const SqlClientRights& rights,
                    std::map<std::string, std::string>& into, bool& broken) {
  auto env = [&](const char* variable) -> const char* { return rights.env ? std::getenv(variable) : nullptr; };
  broken = false;
  std::vector<std::string> looked;
  auto read = [&](const std::string& file) -> std::optional<Status> {
    if (Status st = checkFileForLibrary(file, "service file"); !st) return st;
    looked.push_back(file);
    const ServiceEntry e = readServiceEntry(file, service, into);
    broken = e == ServiceEntry::Broken;
    if (e != ServiceEntry::Missing) return Status();
    return std::nullopt;
  };
  std::string user;
  if (const char* f = env("PGSERVICEFILE")) user = f;
  else if (std::string home = libpqHome(rights); !home.empty() && entryAt(home + "/.pg_service.conf"))
    user = home + "/.pg_service.conf";
  if (!user.empty())
    if (auto done = read(user)) return *done;
  const char* sysconf = env("PGSYSCONFDIR");
  const std::string system = std::string(sysconf ? sysconf : kSysconfdir) + "/pg_service.conf";
  if (entryAt(system))
    if (auto done = read(system)) return *done;
  std::string where;
  for (const std::string& f : looked) where += (where.empty() ? "" : ", ") + f;
  return Error(format("service %q is defined in no service file (%s)", service,
                      where.empty() ? "there is none" : where.c_str()));
}

// The files of a revocation-list folder (sslcrldir) OpenSSL may open
// while it verifies the server: checked as the library's other files
// (checkHashedFolderForLibrary), each folder of a ':' list.
Status checkCrlFolders(const std::string& dirs) {
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    if (end > at)
      if (Status st = checkHashedFolderForLibrary(dirs.substr(at, end - at), "sslcrldir"); !st) return st;
    at = end + 1;
  }
  return {};
}

// A value libpq resolved for a connection text: the data source's, a
// service's, its variable's or its own default. Asked of the library
// itself: a connection is started with the opener's rights and stopped
// before it connects (the host a path below a file, and a
// target_session_attrs the library refuses, so it ends at its options),
// and its options read (PQconninfo). The password is given, so no
// password file is read on the way (checked before, on its own). Without
// sslmode (which always resolves to a value) when the text or its service
// does not resolve: the connect reports it.
std::map<std::string, std::string> resolvedOptions(const std::string& text, const SqlClientRights& rights) {
  const char* keys[] = {"dbname", "host", "password", "target_session_attrs", nullptr};
  const char* values[] = {text.c_str(), kNowhere, "-", "-", nullptr};
  std::map<std::string, std::string> out;
  PGconn* probe = nullptr;
  {
    ClientScope scope(rights);
    probe = PQconnectStartParams(keys, values, 1);
  }
  if (!probe) return out;
  if (PQconninfoOption* opts = PQconninfo(probe)) {
    for (PQconninfoOption* o = opts; o->keyword; ++o)
      if (o->val) out.emplace(o->keyword, o->val);
    PQconninfoFree(opts);
  }
  PQfinish(probe);
  return out;
}

// The files the library opens while it connects, each checked first
// (library_file.h): it opens them with a call that nothing ends, so a named
// pipe there would hold the connect past any break. Before the library
// starts: the service files (serviceEntry) and the password file, when no
// password is given (the data source's passfile, the service's, PGPASSFILE,
// else ~/.pgpass: the library reads it while it takes its options). Then
// from the options the library resolved (resolvedOptions), when it may use
// TLS (an sslmode other than disable), the files its TLS set-up opens, in
// its order and under its conditions: the root certificate (sslrootcert,
// else ~/.postgresql/root.crt) when it is there, and then the revocation
// list (sslcrl, and the files of sslcrldir; with neither,
// ~/.postgresql/root.crl); the client certificate (sslcert, else
// ~/.postgresql/postgresql.crt) when it is there, and then its key
// (sslkey, else ~/.postgresql/postgresql.key). Not files: an sslkey the
// library reads as an engine's key, an sslrootcert of "system" in a
// library that knows it. A file the data source names must be there,
// wherever TLS may be used; one found elsewhere that is not there the
// library skips or reports itself. The environment counts only for an
// opener that may read it, and for one that may not read files the
// library reads none but the data source's (connectionText). A text that
// does not parse is left to the connect. `keyFile`: the client key the
// library will read, if any.
Status checkClientFiles(const std::string& dsn, const std::string& text, const SqlClientRights& rights,
                        std::string& keyFile) {
  keyFile.clear();
  PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), nullptr);
  if (!opts) return {};
  std::map<std::string, std::string> given;  // the data source's
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (o->val) given.emplace(o->keyword, o->val);
  PQconninfoFree(opts);
  auto env = [&](const char* variable) -> const char* { return rights.env ? std::getenv(variable) : nullptr; };
  auto failed = [](const Status& st) { return Status(wrapErrorf(st.error(), "postgres: %w", st.error())); };
  auto givenValue = [&](const char* key) -> const std::string* {
    auto it = given.find(key);
    return it == given.end() ? nullptr : &it->second;
  };

  // The service's entry, its files checked first.
  std::map<std::string, std::string> service;
  const char* serviceName = givenValue("service") ? givenValue("service")->c_str() : env("PGSERVICE");
  if (serviceName && rights.files) {
    bool broken = false;
    if (Status st = serviceEntry(serviceName, rights, service, broken); !st) return failed(st);
    if (broken) return {};  // the library refuses the entry before it opens anything else
  }
  const std::string home = libpqHome(rights);
  auto underHome = [&](const char* file) { return home.empty() ? std::string() : home + "/" + file; };

  // The password file, read while the library takes its options.
  auto early = [&](const char* key, const char* variable) -> std::optional<std::string> {
    if (const std::string* v = givenValue(key)) return *v;
    if (auto it = service.find(key); it != service.end()) return it->second;
    if (const char* v = env(variable)) return std::string(v);
    return std::nullopt;
  };
  if (const auto password = early("password", "PGPASSWORD"); !password || password->empty()) {
    const auto passfile = early("passfile", "PGPASSFILE");
    const bool named = givenValue("passfile") && !givenValue("passfile")->empty();
    const std::string path = passfile && !passfile->empty() ? *passfile : underHome(".pgpass");
    if (!path.empty() && (named || (rights.files && entryAt(path))))
      if (Status st = checkFileForLibrary(path, "passfile"); !st) return failed(st);
  }

  // The TLS files, from what the library resolved.
  const std::map<std::string, std::string> resolved = resolvedOptions(text, rights);
  if (!resolved.count("sslmode")) return {};  // not resolved: the library reports the text
  auto option = [&](const char* key) -> std::string {
    auto it = resolved.find(key);
    return it == resolved.end() ? std::string() : it->second;
  };
  if (option("sslmode") == "disable") return {};
  // The data source's own files must be there.
  for (const char* key : {"sslrootcert", "sslcert", "sslkey", "sslcrl"}) {
    const std::string* v = givenValue(key);
    if (!v || v->empty()) continue;
    if (std::strcmp(key, "sslkey") == 0 && namesEngine(v->c_str())) continue;
    if (std::strcmp(key, "sslrootcert") == 0 && *v == "system" && PQlibVersion() >= 160000) continue;
    if (Status st = checkFileForLibrary(*v, key); !st) return failed(st);
  }
  // A file the library opens when it is there.
  auto ifThere = [&](const std::string& path, const char* key, bool& there) -> Status {
    there = !path.empty() && entryAt(path);
    if (!there) return {};
    if (Status st = checkFileForLibrary(path, key); !st) return failed(st);
    return {};
  };
  auto orDefault = [&](const char* key, const char* file) {
    std::string v = option(key);
    return v.empty() ? underHome(file) : v;
  };
  bool there = false;
  const std::string rootcert = orDefault("sslrootcert", ".postgresql/root.crt");
  if (!(rootcert == "system" && PQlibVersion() >= 160000)) {
    if (Status st = ifThere(rootcert, "sslrootcert", there); !st) return st;
    if (there) {
      const std::string crl = option("sslcrl"), crldir = option("sslcrldir");
      if (crl.empty() && crldir.empty()) {
        if (Status st = ifThere(underHome(".postgresql/root.crl"), "sslcrl", there); !st) return st;
      }
      if (Status st = ifThere(crl, "sslcrl", there); !st) return st;
      if (!crldir.empty())
        if (Status st = checkCrlFolders(crldir); !st) return failed(st);
    }
  }
  if (option("sslcertmode") == "disable") return {};
  if (Status st = ifThere(orDefault("sslcert", ".postgresql/postgresql.crt"), "sslcert", there); !st) return st;
  if (!there) return {};
  const std::string key = orDefault("sslkey", ".postgresql/postgresql.key");
  if (!option("sslkey").empty() && namesEngine(key.c_str())) return {};
  if (Status st = ifThere(key, "sslkey", there); !st) return st;
  if (there) keyFile = key;
  return {};
}

// Whether a connect_timeout of libpq's own may apply: in the text, in
// PGCONNECT_TIMEOUT, or in a service's entry. libpq keeps it (going on to
// the next host when one is slow) only when it connects in one call.
bool ownTimeoutMayApply(const std::string& text, const SqlClientRights& rights) {
  if (rights.env && (std::getenv("PGCONNECT_TIMEOUT") || std::getenv("PGSERVICE"))) return true;
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), nullptr);
  if (!opts) return false;  // the connect reports the text
  bool may = false;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val) continue;
    if (std::strcmp(o->keyword, "service") == 0) may = true;
    if (std::strcmp(o->keyword, "connect_timeout") == 0 && std::atoi(o->val) > 0) may = true;
  }
  PQconninfoFree(opts);
  return may;
}

// Connects step by step, looking at a break of the run that opens the
// handle while it waits (a server that never answers would hold the run
// forever). `broken` tells a break ended it; the connection is then
// unfinished.
PGconn* connectUnlessBroken(const char* text, bool& broken) {
  broken = false;
  PGconn* c = PQconnectStart(text);
  if (!c || PQstatus(c) == CONNECTION_BAD) return c;
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st == PGRES_POLLING_READING || st == PGRES_POLLING_WRITING) {
    // The socket may change as the library goes on to the next host. The
    // library is asked again only once the socket is ready (or the wait
    // failed): asked early, it would take a connect still on its way for
    // one made.
    const int fd = PQsocket(c);
    const FdWait w = fd >= 0 ? waitForDescriptor(fd, st == PGRES_POLLING_READING ? POLLIN : POLLOUT)
                             : (BreakScope::requested() ? FdWait::Broken : FdWait::Ready);
    if (w == FdWait::Broken) {
      broken = true;
      return c;
    }
    st = PQconnectPoll(c);
  }
  return c;
}

class PgDriver final : public SqlDriver {
 public:
  Result<std::unique_ptr<SqlConn>> open(const std::string& dsn, const SqlClientRights& rights) override {
    if (!libpqReady()) return Error(gLibpq.failure());
    if (!(rights.files && rights.env && rights.code) && !libpqRouted())
      return Error("postgres: the client library cannot be kept from the files and the environment here");
    auto text = connectionText(dsn, rights);
    if (!text) return text.error();
    std::string keyFile;
    if (Status st = checkClientFiles(dsn, text.value(), rights, keyFile); !st) return st.error();
    forgetEarlierTlsErrors(gLibpq);
    PGconn* c = nullptr;
    bool gssapiRefused = false, broken = false, engineRefused = false, passphraseMissing = false;
    {
      ClientScope scope(rights);
      c = ownTimeoutMayApply(text.value(), rights) ? PQconnectdb(text.value().c_str())
                                                   : connectUnlessBroken(text.value().c_str(), broken);
      gssapiRefused = scope.gssapiRefused();
      engineRefused = scope.engineRefused();
      passphraseMissing = scope.passphraseMissing();
    }
    if (!c) return Error("postgres: out of memory");
    if (broken) {
      PQfinish(c);
      return Error("postgres: interrupted");
    }
    if (PQstatus(c) != CONNECTION_OK) {
      // The first line: the hints that follow it are not the error.
      std::string msg = trimmed(PQerrorMessage(c));
      msg = msg.substr(0, msg.find('\n'));
      if (gssapiRefused) msg = "postgres: the server asks for GSSAPI authentication, which this connection may not use";
      if (engineRefused) msg = "postgres: sslkey names an OpenSSL engine, which this connection may not load";
      if (passphraseMissing)
        msg = format("postgres: sslkey%s%s: the key is encrypted, and no sslpassword is given",
                     keyFile.empty() ? "" : " ", keyFile);
      PQfinish(c);
      return Error(msg);
    }
    // Notices (a NOTICE for "drop table if exists") would go to stderr.
    PQsetNoticeProcessor(c, ignoreNotice, nullptr);
    return std::unique_ptr<SqlConn>(new PgConn(c));
  }

  // The file keywords, a service (looked up in the service files, even by
  // an empty name) and GSSAPI encryption asked for (it reads the Kerberos
  // credential cache).
  bool namesClientFiles(const std::string& dsn) override {
    return anyOption(dsn, [](const char* key, const char* val) {
      if (std::strcmp(key, "service") == 0) return true;
      if (std::strcmp(key, "gssencmode") == 0) return *val && std::strcmp(val, "disable") != 0;
      return *val && isFileKey(key);
    });
  }

  // An sslkey read as "engine:key" (loads the engine's shared object).
  bool loadsClientCode(const std::string& dsn) override {
    return anyOption(dsn, [](const char* key, const char* val) { return std::strcmp(key, "sslkey") == 0 && namesEngine(val); });
  }

  // A host that is a path (or an abstract socket's @name), alone or in a
  // list of hosts.
  bool namesLocalSocket(const std::string& dsn) override {
    return anyOption(dsn, [](const char* key, const char* val) {
      if (std::strcmp(key, "host") != 0) return false;
      std::string_view hosts(val);
      for (size_t at = 0; at <= hosts.size();) {
        size_t end = std::min(hosts.find(',', at), hosts.size());
        std::string_view h = hosts.substr(at, end - at);
        while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
        if (!h.empty() && (h.front() == '/' || h.front() == '@')) return true;
        at = end + 1;
      }
      return false;
    });
  }

 private:
  // Whether test holds for a keyword the text sets (to any value, empty
  // included); false for a text that does not parse (the open reports it).
  template <typename Test>
  static bool anyOption(const std::string& dsn, Test test) {
    if (!libpqReady()) return false;
    PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), nullptr);
    if (!opts) return false;
    bool any = false;
    for (PQconninfoOption* o = opts; o->keyword && !any; ++o)
      if (o->val) any = test(o->keyword, o->val);
    PQconninfoFree(opts);
    return any;
  }
};

}  // namespace

SqlDriver* postgresDriver() {
  static PgDriver* d = new PgDriver();
  return d;
}

}  // namespace wexel
