// The "mysql" driver over libmariadb: ? placeholders, the binary protocol
// (prepared statements), so numbers and dates arrive typed and every other
// cell as bytes.
//
// The data source is key=value pairs separated by blanks; a value may be
// single-quoted, with \' and \\ inside. The keys:
//   host, port, user, password, dbname, socket: where and as whom to log in
//     (no host, or "localhost", is the server's Unix socket: `socket`, else
//     the library's default one);
//   sslmode: whether the connection is encrypted with TLS, as PostgreSQL's
//     sslmode: disable (the default: never), allow (in clear; if the server
//     refuses that login, once more over TLS), prefer (over TLS where the
//     server offers it; if TLS fails, once more in clear), require (only
//     over TLS), verify-ca (only over TLS, to a server whose certificate
//     the CA of sslrootcert signed), verify-full (verify-ca, and the
//     certificate names the host);
//   sslrootcert: the CA file that verifies the server (needed by verify-ca
//     and verify-full; with require, prefer or allow the chain is verified
//     too when it is given);
//   sslcert, sslkey: the client's certificate and key files, for a server
//     that asks for one.
// The three files are read only when the connection uses TLS, and naming
// any of them needs FileRead. libmariadb reads some values by rules of its
// own: a host holding "=" is a string of its own options (local-infile,
// plugin-dir, ...), "name://" a connection plugin to load, a list with ","
// hosts with ports of their own, and every value ends at a NUL byte. Such
// values are refused, naming the key, before anything is opened or sent.
#include <errmsg.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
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

constexpr unsigned kBinaryCharset = 63;

enum class SslMode { Disable, Allow, Prefer, Require, VerifyCa, VerifyFull };

constexpr const char* kSslModeNames[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};

constexpr std::string_view kKeys[] = {"host",   "port",    "user",        "password", "dbname",
                                      "socket", "sslmode", "sslrootcert", "sslcert",  "sslkey"};

struct MyDsn {
  std::string host, user, password, dbname, socket;
  unsigned port = 0;
  SslMode sslmode = SslMode::Disable;
  std::string sslrootcert, sslcert, sslkey;
};

// The value of a host: a name or an address, nothing the library reads as
// more. (A NUL byte is refused for every key before this.)
Status checkHost(const std::string& val) {
  // "k=v;k=v..." would be read as the library's own options, over the
  // driver's: the value is not echoed, as it may hold a password.
  if (val.find_first_of("=;") != std::string::npos) return Error("mysql: invalid host (it holds \"=\" or \";\")");
  // "name://..." would have the library load the connection plugin "name"
  // from its folder.
  if (val.find("://") != std::string::npos) return Error(format("mysql: invalid host %q", val));
  // "h1,h2:port,[h3]:port" is a list the library tries in turn, each with a
  // port of its own.
  if (val.find(',') != std::string::npos) return Error(format("mysql: invalid host %q (one host only)", val));
  return Status();
}

// Key=value pairs separated by blanks; a value may be single-quoted, with
// \' and \\ inside.
Result<MyDsn> parseDsn(const std::string& s) {
  MyDsn d;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    size_t eq = s.find('=', i);
    if (eq == std::string::npos) return Error(format("mysql: missing \"=\" after %q in data source", s.substr(i)));
    std::string key = s.substr(i, eq - i);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string val;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '\\' && i < s.size()) val.push_back(s[i++]);
        else if (c == '\'') {
          closed = true;
          break;
        } else val.push_back(c);
      }
      if (!closed) return Error("mysql: unterminated quoted value in data source");
    } else {
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) val.push_back(s[i++]);
    }
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
      return Error(format("mysql: unknown data-source key %q", key));
    // The library takes every value as a C string: it would see only what
    // comes before a NUL byte, not the value checked here.
    if (val.find('\0') != std::string::npos) return Error(format("mysql: invalid %s (it holds a NUL byte)", key));
    if (key == "host") {
      if (Status st = checkHost(val); !st) return st.error();
      d.host = val;
    } else if (key == "port") {
      char* end = nullptr;
      unsigned long p = std::strtoul(val.c_str(), &end, 10);
      if (val.empty() || *end || p > 65535) return Error(format("mysql: invalid port %q", val));
      d.port = unsigned(p);
    } else if (key == "user") d.user = val;
    else if (key == "password") d.password = val;
    else if (key == "dbname") d.dbname = val;
    else if (key == "socket") d.socket = val;
    else if (key == "sslmode") {
      auto at = std::find_if(std::begin(kSslModeNames), std::end(kSslModeNames),
                             [&val](const char* n) { return val == n; });
      if (at == std::end(kSslModeNames)) return Error(format("mysql: invalid sslmode %q", val));
      d.sslmode = SslMode(at - std::begin(kSslModeNames));
    } else if (key == "sslrootcert") d.sslrootcert = val;
    else if (key == "sslcert") d.sslcert = val;
    else if (key == "sslkey") d.sslkey = val;
  }
  // Verifying needs a CA: the library's other source, the system's store,
  // is no file the data source names.
  if ((d.sslmode == SslMode::VerifyCa || d.sslmode == SslMode::VerifyFull) && d.sslrootcert.empty())
    return Error(format("mysql: sslmode %s needs sslrootcert", kSslModeNames[int(d.sslmode)]));
  return d;
}

std::string typeName(const MYSQL_FIELD& f) {
  bool bin = f.charsetnr == kBinaryCharset;
  bool uns = (f.flags & UNSIGNED_FLAG) != 0;
  auto num = [uns](const char* n) { return uns ? std::string("UNSIGNED ") + n : std::string(n); };
  switch (f.type) {
    case MYSQL_TYPE_TINY: return num("TINYINT");
    case MYSQL_TYPE_SHORT: return num("SMALLINT");
    case MYSQL_TYPE_INT24: return num("MEDIUMINT");
    case MYSQL_TYPE_LONG: return num("INT");
    case MYSQL_TYPE_LONGLONG: return num("BIGINT");
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return bin ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return bin ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB: return bin ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB: return bin ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB: return bin ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_BLOB: return bin ? "BLOB" : "TEXT";
    default: return "";
  }
}

enum class Col { Int, Uint, Float, Double, Time, Bytes };

Col colKind(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_YEAR: return Col::Int;
    case MYSQL_TYPE_LONGLONG: return (f.flags & UNSIGNED_FLAG) ? Col::Uint : Col::Int;
    case MYSQL_TYPE_FLOAT: return Col::Float;
    case MYSQL_TYPE_DOUBLE: return Col::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return Col::Time;
    default: return Col::Bytes;
  }
}

// Every row is read when the query runs, so the connection is free again
// at once; the cells wait here.
class MyRows final : public SqlRows {
 public:
  std::vector<std::string> names, types;
  std::vector<std::vector<SqlCell>> rows;

  const std::vector<std::string>& columnNames() const override { return names; }
  std::vector<std::string> columnTypes() const override { return types; }
  // A failure after some rows failed the query itself: here only the end.
  Result<SqlStep> next() override {
    if (done_) return SqlStep::End;
    if (++row_ < rows.size()) return SqlStep::Row;
    close();
    return SqlStep::End;
  }
  Status scan(std::vector<SqlCell>& out) override {
    if (done_) return Error("sql: Rows are closed");
    out = std::move(rows[row_]);
    return Status();
  }
  void close() noexcept override {
    done_ = true;
    rows.clear();
  }

 private:
  size_t row_ = size_t(-1);
  bool done_ = false;
};

struct Binds {
  std::vector<MYSQL_BIND> b;
  std::vector<MYSQL_TIME> times;
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<char> nulls;
};

class MyConn final : public SqlConn {
 public:
  explicit MyConn(MYSQL* m) : m_(m) {}
  ~MyConn() override { mysql_close(m_); }

  bool alive() noexcept override {
    if (broken_) return false;
    // The server sends nothing unasked on an idle connection: anything
    // readable is an error packet before it hangs up, or the hang-up.
    pollfd p{int(mysql_get_socket(m_)), POLLIN, 0};
    if (p.fd < 0) return false;
    return ::poll(&p, 1, 0) == 0;
  }
  bool broken() const noexcept override { return broken_; }

  Status ping() override {
    if (mysql_ping(m_) != 0) return fail(mysql_error(m_), mysql_errno(m_));
    return Status();
  }

  Status exec(const std::string& sql, const SqlArgs& args) override {
    if (args.empty()) {
      // The text protocol: it takes every statement, BEGIN and friends too.
      if (mysql_real_query(m_, sql.data(), sql.size()) != 0) return fail(mysql_error(m_), mysql_errno(m_));
      if (MYSQL_RES* r = mysql_store_result(m_)) mysql_free_result(r);
      return Status();
    }
    MYSQL_STMT* st = nullptr;
    Status s = prepareAndRun(sql, args, st);
    if (st) mysql_stmt_close(st);
    return s;
  }

  Result<std::unique_ptr<SqlRows>> query(const std::string& sql, const SqlArgs& args) override {
    MYSQL_STMT* st = nullptr;
    Result<std::unique_ptr<SqlRows>> r = runQuery(sql, args, st);
    if (st) mysql_stmt_close(st);
    return r;
  }

  bool inTransaction() noexcept override {
    unsigned int status = 0;
    if (mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  }
  void rollback() noexcept override {
    if (!broken_ && mysql_real_query(m_, "ROLLBACK", 8) != 0) broken_ = isGone(mysql_errno(m_));
  }

 private:
  static bool isGone(unsigned e) { return e == 2006 || e == 2013 || e == 2055; }  // server gone / lost

  Error fail(const char* msg, unsigned err) {
    if (isGone(err)) broken_ = true;
    return Error(msg && *msg ? msg : "mysql: statement failed");
  }
  Error stmtFail(MYSQL_STMT* st) { return fail(mysql_stmt_error(st), mysql_stmt_errno(st)); }

  Status bindParams(MYSQL_STMT* st, const SqlArgs& args, Binds& bs) {
    unsigned long want = mysql_stmt_param_count(st);
    if (want != args.size()) return sqlArgCountError(int64_t(want), int64_t(args.size()));
    size_t n = args.size();
    bs.b.assign(n, MYSQL_BIND{});
    bs.times.assign(n, MYSQL_TIME{});
    bs.ints.assign(n, 0);
    bs.floats.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const Value& v = args[i];
      MYSQL_BIND& b = bs.b[i];
      if (v.isNull()) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (v.isBool() || v.isInt() || v.isUint()) {
        bs.ints[i] = v.isBool() ? int64_t(v.asBool()) : v.isInt() ? v.asInt() : int64_t(v.asUint());
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &bs.ints[i];
        b.is_unsigned = v.isUint();
      } else if (v.isFloat()) {
        bs.floats[i] = v.asFloat();
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &bs.floats[i];
      } else if (v.isString()) {
        std::string_view s = v.asString();
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(s.data());
        b.buffer_length = s.size();
      } else if (v.isDateTime()) {
        CivilTime c = civilTimeAt(v.asDateTime()->sec, v.asDateTime()->nsec, utcZone());
        MYSQL_TIME& t = bs.times[i];
        t.year = unsigned(c.year < 0 ? 0 : c.year > 9999 ? 9999 : c.year);
        t.month = unsigned(c.month);
        t.day = unsigned(c.day);
        t.hour = unsigned(c.hour);
        t.minute = unsigned(c.minute);
        t.second = unsigned(c.second);
        t.second_part = static_cast<unsigned long>(c.nsec / 1000);
        t.time_type = MYSQL_TIMESTAMP_DATETIME;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &t;
      } else if (ByteList* l = v.objectAs<ByteList>()) {
        auto bytes = l->Bytes();
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = const_cast<uint8_t*>(bytes.data());
        b.buffer_length = bytes.size();
      }
    }
    if (n && mysql_stmt_bind_param(st, bs.b.data())) return stmtFail(st);
    return Status();
  }

  Status prepareAndRun(const std::string& sql, const SqlArgs& args, MYSQL_STMT*& st) {
    st = mysql_stmt_init(m_);
    if (!st) return fail(mysql_error(m_), mysql_errno(m_));
    if (mysql_stmt_prepare(st, sql.data(), sql.size())) return stmtFail(st);
    Binds bs;
    if (Status b = bindParams(st, args, bs); !b) return b;
    if (mysql_stmt_execute(st)) return stmtFail(st);
    return Status();
  }

  Result<std::unique_ptr<SqlRows>> runQuery(const std::string& sql, const SqlArgs& args, MYSQL_STMT*& st) {
    if (Status s = prepareAndRun(sql, args, st); !s) return s.error();
    auto rows = std::make_unique<MyRows>();
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    if (!meta) return std::unique_ptr<SqlRows>(std::move(rows));  // not a query: no columns
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<Col> kinds(n);
    for (unsigned i = 0; i < n; ++i) {
      rows->names.emplace_back(fields[i].name, fields[i].name_length);
      rows->types.push_back(typeName(fields[i]));
      kinds[i] = colKind(fields[i]);
    }
    mysql_free_result(meta);
    my_bool update = 1;
    mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
    if (mysql_stmt_store_result(st)) return stmtFail(st);

    std::vector<MYSQL_BIND> b(n, MYSQL_BIND{});
    std::vector<int64_t> ints(n);
    std::vector<double> doubles(n);
    std::vector<float> floats(n);
    std::vector<MYSQL_TIME> times(n);
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n), errors(n);
    std::vector<char> scratch(1);
    for (unsigned i = 0; i < n; ++i) {
      b[i].is_null = &nulls[i];
      b[i].length = &lengths[i];
      b[i].error = &errors[i];
      switch (kinds[i]) {
        case Col::Int:
        case Col::Uint:
          b[i].buffer_type = MYSQL_TYPE_LONGLONG;
          b[i].buffer = &ints[i];
          b[i].is_unsigned = kinds[i] == Col::Uint;
          break;
        case Col::Float: b[i].buffer_type = MYSQL_TYPE_FLOAT, b[i].buffer = &floats[i]; break;
        case Col::Double: b[i].buffer_type = MYSQL_TYPE_DOUBLE, b[i].buffer = &doubles[i]; break;
        case Col::Time: b[i].buffer_type = MYSQL_TYPE_DATETIME, b[i].buffer = &times[i]; break;
        case Col::Bytes:
          // Length only: the bytes are fetched column by column below.
          b[i].buffer_type = MYSQL_TYPE_BLOB;
          b[i].buffer = scratch.data();
          b[i].buffer_length = 0;
          break;
      }
    }
    if (n && mysql_stmt_bind_result(st, b.data())) return stmtFail(st);
    for (;;) {
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return stmtFail(st);
      std::vector<SqlCell> row(n);
      for (unsigned i = 0; i < n; ++i) {
        if (nulls[i]) continue;
        switch (kinds[i]) {
          case Col::Int: row[i] = SqlCell::integer(ints[i]); break;
          case Col::Uint: row[i] = SqlCell::uinteger(uint64_t(ints[i])); break;
          case Col::Float: row[i] = SqlCell::float32(floats[i]); break;
          case Col::Double: row[i] = SqlCell::float64(doubles[i]); break;
          case Col::Time: {
            const MYSQL_TIME& t = times[i];
            if (t.year == 0 && t.month == 0 && t.day == 0) {
              row[i] = SqlCell::blob(format("%04d-%02d-%02d %02d:%02d:%02d", int64_t(t.year), int64_t(t.month),
                                            int64_t(t.day), int64_t(t.hour), int64_t(t.minute), int64_t(t.second)));
            } else {
              row[i] = SqlCell::passThrough(dateTimeFromCivil(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                                              int64_t(t.second_part) * 1000, utcZone()));
            }
            break;
          }
          case Col::Bytes: {
            std::string bytes(lengths[i], '\0');
            if (lengths[i] > 0) {
              MYSQL_BIND one{};
              unsigned long got = 0;
              one.buffer_type = MYSQL_TYPE_BLOB;
              one.buffer = bytes.data();
              one.buffer_length = lengths[i];
              one.length = &got;
              if (mysql_stmt_fetch_column(st, &one, i, 0)) return stmtFail(st);
            }
            row[i] = SqlCell::blob(std::move(bytes));
            break;
          }
        }
      }
      rows->rows.push_back(std::move(row));
    }
    return std::unique_ptr<SqlRows>(std::move(rows));
  }

  MYSQL* m_;
  bool broken_ = false;
};

// ---------------------------------------------------------------- what libmariadb reads on its own

// The authentication exchanges the driver offers: the password ones of
// MariaDB and MySQL servers. A server names the exchange and the library
// loads its plugin; left to itself it would run any, "dialog" among them,
// which prints the server's questions on the program's output and answers
// with a line of the program's standard input (a password question from the
// terminal), and the clear-text one, which hands the password over as it
// is. The library matches a server's choice against this list as text.
constexpr const char* kAuthPlugins = "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

// A folder below a file can never exist: a library that cannot be limited
// to the list above finds no plugin there and keeps to its built-in ones.
constexpr const char* kNowhere = "/dev/null/nowhere";

// The library reads variables of the environment: when it starts
// LIBMYSQL_PLUGINS (plugins to load at once) and MARIADB_PLUGIN_DIR (their
// folder), at each connect MYSQL_PWD (a password the data source left out)
// and MARIADB_PLUGIN_DIR again. Its own calls of getenv follow its rule
// (library_environment.h, routed as it loads): plugins come only from the
// library's own folder, for every connection, and a thread connecting for
// an opener without Env has the library see an empty environment (a
// LibraryRightsScope around the connect). (The socket and port it read when
// it started are replaced for such an opener in open.)

// A connection that must be encrypted (sslmode require and above) tells
// the library to use TLS, which it does only where the server's greeting
// offers it: to a server that does not, it would log in in clear (only
// verify-full makes it refuse). The first packet a client sends answers the
// greeting with the client's capabilities: over TLS it asks for TLS and
// holds nothing else; in clear it holds the login (user, password proof,
// database). The library's sends pass the check below, which, for a
// connect on this thread that must be encrypted, fails a first packet that
// does not ask for TLS: nothing of the login leaves the program.
enum class FirstSend : uint8_t { Unchecked, MustAskForTls, Checked };
thread_local FirstSend tFirstSend = FirstSend::Unchecked;
thread_local bool tClearLoginStopped = false;

using SendFn = ssize_t (*)(int, const void*, size_t, int);
SendFn gSend = nullptr;

ssize_t mariadbSend(int fd, const void* buf, size_t len, int flags) {
  if (tFirstSend == FirstSend::MustAskForTls) {
    tFirstSend = FirstSend::Checked;
    // A 4-byte packet header, then the capabilities, low byte first.
    const auto* p = static_cast<const unsigned char*>(buf);
    uint32_t caps = len >= 8 ? uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24 : 0;
    if ((caps & CLIENT_SSL) == 0) {
      tClearLoginStopped = true;
      errno = ECONNRESET;
      return -1;
    }
  }
  return gSend(fd, buf, len, flags);
}

// The check of the first packet for one connect on this thread.
class TlsLoginScope {
 public:
  explicit TlsLoginScope(bool mustAskForTls) noexcept : outer_(tFirstSend), stopped_(tClearLoginStopped) {
    tFirstSend = mustAskForTls ? FirstSend::MustAskForTls : FirstSend::Unchecked;
    tClearLoginStopped = false;
  }
  ~TlsLoginScope() {
    tFirstSend = outer_;
    tClearLoginStopped = stopped_;
  }
  TlsLoginScope(const TlsLoginScope&) = delete;
  TlsLoginScope& operator=(const TlsLoginScope&) = delete;
  // The library was about to log in in clear, and was stopped.
  bool clearLoginStopped() const noexcept { return tClearLoginStopped; }

 private:
  FirstSend outer_;
  bool stopped_;
};

// Loads the library and, the first time, routes its calls and starts it;
// false when the library is missing. Every use of the library starts here.
bool libmariadbReady() {
  if (!gLibmariadb.load()) return false;
  static std::once_flag once;
  std::call_once(once, [] {
    gSend = reinterpret_cast<SendFn>(gLibmariadb.redirectImport("send", reinterpret_cast<void*>(mariadbSend)));
    mysql_library_init(0, nullptr, nullptr);
  });
  return true;
}

// Connects step by step, looking at a break of the run that opens the
// handle while it waits (a server that never answers would hold the run
// forever); a library that cannot connect by steps connects in one call.
// Gives the connection's success; `broken` tells a break ended it.
bool connectUnlessBroken(MYSQL* m, const char* host, const char* user, const char* password, const char* db,
                         unsigned port, const char* socket, bool& broken) {
  broken = false;
  if (mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr) != 0)
    return mysql_real_connect(m, host, user, password, db, port, socket, 0) != nullptr;
  using Clock = std::chrono::steady_clock;
  MYSQL* ret = nullptr;
  int wants = mysql_real_connect_start(&ret, m, host, user, password, db, port, socket, 0);
  while (wants != 0) {
    const bool timed = (wants & MYSQL_WAIT_TIMEOUT) != 0;
    const Clock::time_point deadline =
        timed ? Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m)) : Clock::time_point::max();
    const int io = wants & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    int came = 0;
    while (came == 0) {
      if (BreakScope::requested()) {
        broken = true;
        return false;
      }
      auto wait = std::chrono::milliseconds(BreakScope::kPoll);
      if (timed)
        wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
      pollfd p{int(mysql_get_socket(m)), 0, 0};
      if (wants & MYSQL_WAIT_READ) p.events |= POLLIN;
      if (wants & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
      if (wants & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
      if (io && p.fd < 0) {
        came = io;  // no socket to wait on: the library finds out why
        break;
      }
      int n = ::poll(&p, io ? 1 : 0, int(wait.count()));
      if (n > 0) {
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) came |= wants & MYSQL_WAIT_READ;
        if (p.revents & (POLLOUT | POLLHUP | POLLERR)) came |= wants & MYSQL_WAIT_WRITE;
        if (p.revents & POLLPRI) came |= wants & MYSQL_WAIT_EXCEPT;
        if (p.revents & POLLNVAL) came |= io;
      }
      if (timed && Clock::now() >= deadline) came |= MYSQL_WAIT_TIMEOUT;
    }
    wants = mysql_real_connect_cont(&ret, m, came);
  }
  return ret != nullptr;
}

// How one connect attempt uses TLS: not at all; where the server offers
// it; or only over it.
enum class Tls { Off, WhereOffered, Only };

// One connect attempt: the connection, or why there is none.
struct Attempt {
  MYSQL* m = nullptr;
  std::string error;
  unsigned code = 0;  // the library's error number
  bool broken = false;
};

Attempt connectOnce(const MyDsn& c, const SqlClientRights& rights, Tls tls) {
  Attempt a;
  MYSQL* m = mysql_init(nullptr);
  if (!m) {
    a.error = "mysql: out of memory";
    return a;
  }
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // LOAD DATA LOCAL INFILE would have the client library read any file the
  // process can, whatever the task's file bits: the client never offers it.
  unsigned int noLocalInfile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
  auto nz = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  // Only the authentication plugins the driver offers, from the
  // library's own folder, whoever opens the handle.
  if (mysql_options(m, MARIADB_OPT_RESTRICTED_AUTH, kAuthPlugins) == 0) {
    mysql_options(m, MYSQL_PLUGIN_DIR, MARIADB_PLUGINDIR);
  } else {
    mysql_options(m, MYSQL_PLUGIN_DIR, kNowhere);
  }
  if (tls != Tls::Off) {
    // In this library "enforce" means: TLS where the server offers it.
    my_bool on = 1;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
    // A CA makes the library verify the chain; verify-full adds the host.
    if (!c.sslrootcert.empty()) mysql_options(m, MYSQL_OPT_SSL_CA, c.sslrootcert.c_str());
    if (!c.sslcert.empty()) mysql_options(m, MYSQL_OPT_SSL_CERT, c.sslcert.c_str());
    if (!c.sslkey.empty()) mysql_options(m, MYSQL_OPT_SSL_KEY, c.sslkey.c_str());
    if (c.sslmode == SslMode::VerifyFull) mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    // Without a passphrase, the TLS library asks for that of an encrypted
    // key on the terminal, else on the program's standard input: an empty
    // one has such a key refused instead.
    mysql_options(m, MARIADB_OPT_TLS_PASSPHRASE, "");
  }
  // Where the opener may not read the environment, every value the
  // library would take from it is given: without a password it takes
  // MYSQL_PWD (an empty one keeps it out); without a socket or a port, the
  // MYSQL_UNIX_PORT and MYSQL_TCP_PORT it read when it started (and
  // quotes the socket in its error). The library's own defaults stand in
  // for them.
  const char* password = rights.env ? nz(c.password) : c.password.c_str();
  const char* socket = nz(c.socket);
  unsigned port = c.port;
  if (!rights.env) {
    if (!socket) socket = MARIADB_UNIX_ADDR;
    if (!port) port = MARIADB_PORT;
  }
  bool connected = false, clearLoginStopped = false;
  {
    LibraryRightsScope scope(rights.refused());
    TlsLoginScope login(tls == Tls::Only);
    connected = connectUnlessBroken(m, nz(c.host), nz(c.user), password, nz(c.dbname), port, socket, a.broken);
    clearLoginStopped = login.clearLoginStopped();
  }
  const char* mode = kSslModeNames[int(c.sslmode)];
  if (connected && tls == Tls::Only && !mysql_get_ssl_cipher(m)) {
    // Where the sends cannot be checked: the login went in clear, the
    // connection goes no further.
    connected = false;
    clearLoginStopped = true;
  }
  if (!connected) {
    // The library's own text names the wrong plugin.
    a.code = mysql_errno(m);
    a.error = a.broken ? "mysql: interrupted"
              : clearLoginStopped
                  ? format("mysql: the server does not offer TLS, which sslmode %s requires", mode)
              : a.code == CR_PLUGIN_NOT_ALLOWED
                  ? "mysql: the server asks for an authentication method this client does not offer"
                  : mysql_error(m);
    mysql_close(m);
    return a;
  }
  a.m = m;
  return a;
}

class MyDriver final : public SqlDriver {
 public:
  Result<std::unique_ptr<SqlConn>> open(const std::string& dsn, const SqlClientRights& rights) override {
    if (!libmariadbReady()) return Error(gLibmariadb.failure());
    auto d = parseDsn(dsn);
    if (!d) return d.error();
    const MyDsn& c = d.value();
    Attempt a;
    switch (c.sslmode) {
      case SslMode::Disable: a = connectOnce(c, rights, Tls::Off); break;
      case SslMode::Allow:
        // In clear first; a login the server refused (a user it serves
        // only over TLS) once more over TLS.
        a = connectOnce(c, rights, Tls::Off);
        if (!a.m && !a.broken && a.code >= 1000 && a.code < 2000) a = connectOnce(c, rights, Tls::WhereOffered);
        break;
      case SslMode::Prefer:
        // Over TLS where offered; where TLS itself failed, once more in clear.
        a = connectOnce(c, rights, Tls::WhereOffered);
        if (!a.m && !a.broken && a.code == CR_SSL_CONNECTION_ERROR) a = connectOnce(c, rights, Tls::Off);
        break;
      case SslMode::Require:
      case SslMode::VerifyCa:
      case SslMode::VerifyFull: a = connectOnce(c, rights, Tls::Only); break;
    }
    if (!a.m) return Error(a.error);
    return std::unique_ptr<SqlConn>(new MyConn(a.m));
  }

  // The TLS files the data source names: the CA, the client's certificate
  // and key.
  bool namesClientFiles(const std::string& dsn) override {
    auto d = parseDsn(dsn);
    return d && !(d.value().sslrootcert.empty() && d.value().sslcert.empty() && d.value().sslkey.empty());
  }

  bool namesLocalSocket(const std::string& dsn) override {
    auto d = parseDsn(dsn);
    return d && !d.value().socket.empty();  // a bad text fails the open, before any connection
  }
};

}  // namespace

SqlDriver* mysqlDriver() {
  static MyDriver* d = new MyDriver();
  return d;
}

}  // namespace wexel
