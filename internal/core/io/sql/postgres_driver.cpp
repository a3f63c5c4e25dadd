// The "postgres" driver over libpq: a conninfo text or a postgres:// URI,
// $1... placeholders, results in text form converted by column type OID.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "internal/core/collections/byte_list.h"
#include "internal/core/io/library_environment.h"
#include "internal/core/io/optional_libraries.h"
#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/text/datetime.h"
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

SqlCell cellOf(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return SqlCell::null();
  const char* v = PQgetvalue(r, row, col);
  int len = PQgetlength(r, row, col);
  Value t;
  switch (PQftype(r, col)) {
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

// The whole result is read by the query, so the connection is free again
// at once.
class PgRows final : public SqlRows {
 public:
  explicit PgRows(PGresult* r) : r_(r) {
    int n = PQnfields(r_);
    for (int i = 0; i < n; ++i) names_.emplace_back(PQfname(r_, i));
    rows_ = PQntuples(r_);
  }
  ~PgRows() override { close(); }
  const std::vector<std::string>& columnNames() const override { return names_; }
  std::vector<std::string> columnTypes() const override {
    std::vector<std::string> out;
    for (int i = 0; i < int(names_.size()); ++i) out.push_back(r_ ? typeName(PQftype(r_, i)) : "");
    return out;
  }
  // A statement that fails after sending some rows gives libpq an error
  // result in place of them, so the query itself fails: here only the end.
  Result<SqlStep> next() override {
    if (!r_) return SqlStep::End;
    if (++row_ < rows_) return SqlStep::Row;
    close();
    return SqlStep::End;
  }
  Status scan(std::vector<SqlCell>& out) override {
    if (!r_ || row_ < 0) return Error("sql: Rows are closed");
    out.resize(names_.size());
    for (int i = 0; i < int(names_.size()); ++i) out[i] = cellOf(r_, row_, i);
    return Status();
  }
  void close() noexcept override {
    if (r_) PQclear(r_);
    r_ = nullptr;
  }

 private:
  PGresult* r_;
  std::vector<std::string> names_;
  int rows_ = 0;
  int row_ = -1;
};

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
  explicit PgConn(PGconn* c) : c_(c) {}
  ~PgConn() override { PQfinish(c_); }

  bool alive() noexcept override {
    if (PQstatus(c_) != CONNECTION_OK) return false;
    // An idle connection has nothing to read unless it listens for
    // notifications; anything else readable is the server's goodbye (an
    // error before it hangs up) or the hang-up itself.
    pollfd p{PQsocket(c_), POLLIN, 0};
    if (p.fd < 0) return false;
    if (::poll(&p, 1, 0) <= 0) return true;
    if (!PQconsumeInput(c_) || PQstatus(c_) != CONNECTION_OK) return false;
    bool notified = false;
    while (PGnotify* n = PQnotifies(c_)) {
      notified = true;
      PQfreemem(n);
    }
    return notified;
  }
  bool broken() const noexcept override { return PQstatus(c_) != CONNECTION_OK; }

  Status ping() override {
    PGresult* r = finish(PQsendQuery(c_, ""));
    bool ok = PQresultStatus(r) == PGRES_EMPTY_QUERY || PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string msg = ok ? "" : resultError(c_, r);
    PQclear(r);
    if (!ok) return Error(msg);
    return Status();
  }

  Status exec(const std::string& sql, const SqlArgs& args) override {
    PGresult* r = run(sql, args);
    if (Status copy = refuseCopy(r); !copy) return copy;
    ExecStatusType s = PQresultStatus(r);
    bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
    std::string msg = ok ? "" : resultError(c_, r);
    PQclear(r);
    if (!ok) return Error(msg);
    return Status();
  }

  Result<std::unique_ptr<SqlRows>> query(const std::string& sql, const SqlArgs& args) override {
    // Always the extended protocol, so a query is one statement.
    PgParams p(args);
    PGresult* r = finish(PQsendQueryParams(c_, sql.c_str(), int(args.size()), p.types.data(), p.values.data(),
                                           p.lengths.data(), p.formats.data(), 0));
    if (Status copy = refuseCopy(r); !copy) return copy.error();
    ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
      std::string msg = resultError(c_, r);
      PQclear(r);
      return Error(msg);
    }
    return std::unique_ptr<SqlRows>(new PgRows(r));
  }

  bool inTransaction() noexcept override {
    PGTransactionStatusType t = PQtransactionStatus(c_);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
  }
  void rollback() noexcept override {
    if (PQstatus(c_) == CONNECTION_OK) PQclear(PQexec(c_, "ROLLBACK"));
  }

 private:
  // COPY with the client's side (FROM STDIN, TO STDOUT) would have the
  // client send or take the data: the driver does neither. The copy is ended
  // at once, its results drained, and the connection is ready again.
  Status refuseCopy(PGresult* r) {
    ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COPY_IN && s != PGRES_COPY_OUT && s != PGRES_COPY_BOTH) return Status();
    PQclear(r);
    if (s == PGRES_COPY_IN) {
      PQputCopyEnd(c_, "the client sends no COPY data");
    } else {
      char* row = nullptr;
      while (PQgetCopyData(c_, &row, 0) > 0) PQfreemem(row);
    }
    while (PGresult* rest = PQgetResult(c_)) PQclear(rest);
    return Error("sql: COPY from or to the client is not supported");
  }

  PGresult* run(const std::string& sql, const SqlArgs& args) {
    // Without arguments the simple protocol, which takes several
    // statements in one text; with them, one statement and its parameters.
    if (args.empty()) return finish(PQsendQuery(c_, sql.c_str()));
    PgParams p(args);
    return finish(PQsendQueryParams(c_, sql.c_str(), int(args.size()), p.types.data(), p.values.data(),
                                    p.lengths.data(), p.formats.data(), 0));
  }

  // The results of the statement just sent, kept as PQexec keeps them (the
  // last one; a COPY ends the wait), with the break looked at while the
  // server works: a break asks the server to cancel the statement, which
  // then ends with the server's error. A statement whose results have not
  // all come some seconds after the cancel (a server that no longer
  // answers, or a long result still on its way) is hung up on, and the
  // connection is broken. Null when the statement could not be sent.
  PGresult* finish(int sent) {
    if (!sent) return nullptr;
    using Clock = std::chrono::steady_clock;
    constexpr auto kCancelGrace = std::chrono::seconds(5);
    std::optional<Clock::time_point> cancelled;
    PGresult* last = nullptr;
    for (;;) {
      while (PQisBusy(c_)) {
        if (!cancelled && BreakScope::requested()) {
          cancel();
          cancelled = Clock::now();
        }
        const int fd = PQsocket(c_);
        if (fd < 0) break;
        if (cancelled && Clock::now() - *cancelled > kCancelGrace) {
          ::shutdown(fd, SHUT_RDWR);
          PQconsumeInput(c_);
          break;
        }
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int(BreakScope::kPoll.count()));
        if (n < 0 && errno != EINTR) break;
        // Also when the socket says nothing: bytes the TLS layer has already
        // taken in show on no socket.
        if (!PQconsumeInput(c_)) break;
      }
      PGresult* r = PQgetResult(c_);
      if (!r) break;
      PQclear(last);
      last = r;
      const ExecStatusType s = PQresultStatus(r);
      if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH || PQstatus(c_) == CONNECTION_BAD) break;
    }
    return last;
  }

  // Asks the server to end the statement running on this connection (over
  // a connection of its own, as the protocol has it).
  void cancel() {
    PGcancel* k = PQgetCancel(c_);
    if (!k) return;
    char err[256];
    (void)PQcancel(k, err, sizeof err);
    PQfreeCancel(k);
  }

  PGconn* c_;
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
      : rights_(rights.refused()), gssapi_(tGssapiRefused), engine_(tEngineRefused) {
    tGssapiRefused = false;
    tEngineRefused = false;
  }
  ~ClientScope() {
    tGssapiRefused = gssapi_;
    tEngineRefused = engine_;
  }
  ClientScope(const ClientScope&) = delete;
  ClientScope& operator=(const ClientScope&) = delete;
  // A GSSAPI authentication step was refused in the scope.
  bool gssapiRefused() const noexcept { return tGssapiRefused; }
  // An OpenSSL engine was asked for and refused in the scope.
  bool engineRefused() const noexcept { return tEngineRefused; }

 private:
  LibraryRightsScope rights_;
  bool gssapi_, engine_;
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
    if (BreakScope::requested()) {
      broken = true;
      return c;
    }
    // The socket may change as the library goes on to the next host.
    pollfd p{PQsocket(c), short(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    if (p.fd >= 0) {
      const int n = ::poll(&p, 1, int(BreakScope::kPoll.count()));
      if (n == 0 || (n < 0 && errno == EINTR)) continue;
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
    PGconn* c = nullptr;
    bool gssapiRefused = false, broken = false, engineRefused = false;
    {
      ClientScope scope(rights);
      c = ownTimeoutMayApply(text.value(), rights) ? PQconnectdb(text.value().c_str())
                                                   : connectUnlessBroken(text.value().c_str(), broken);
      gssapiRefused = scope.gssapiRefused();
      engineRefused = scope.engineRefused();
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
