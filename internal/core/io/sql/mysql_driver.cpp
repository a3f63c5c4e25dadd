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
// The three files are read only when the connection may use TLS, and naming
// any of them needs FileRead. The library opens them with a call that
// nothing ends: each is checked before every connect that may use TLS
// (library_file.h), so a pipe or a missing file is refused by its name.
// libmariadb reads some values by rules of its own: a host holding "=" is a
// string of its own options (local-infile, plugin-dir, ...), "name://" a
// connection plugin to load, a list with "," hosts with ports of their own,
// and every value ends at a NUL byte. Such values are refused, naming the
// key, before anything is opened or sent.
#include <errmsg.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>

#include "internal/core/collections/byte_list.h"
#include "internal/core/io/fs/library_file.h"
#include "internal/core/io/library_environment.h"
#include "internal/core/io/optional_libraries.h"
#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/text/datetime.h"
#include "internal/core/value/args.h"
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

// The refusal of a row, or of the rows read whole, that would take more
// than the allocation limit: a script may catch it.
Error resultTooLarge() {
  return Error::refusal(
      format("mysql: out of memory (a result may hold %d bytes)", int64_t(scriptAllocationLimit())));
}

// The library grows the buffer it reads a packet into (a row of a result
// among them) to the packet's length, whatever it is. Its growths pass
// here: one past the allocation limit is refused (the library then ends
// the connection and reports it lost), and the thread notes it, so the
// statement fails with the driver's refusal.
using ReallocFn = void* (*)(void*, size_t);
ReallocFn gRealloc = nullptr;
thread_local bool tLibraryRefusedMemory = false;

void* mariadbRealloc(void* p, size_t n) {
  if (n > scriptAllocationLimit()) {
    tLibraryRefusedMemory = true;
    return nullptr;
  }
  return gRealloc(p, n);
}

// One row of a prepared statement's result as the library delivers it:
// numbers and dates land in the cells bound here; byte columns give only
// their lengths, and their bytes are fetched column by column, each into a
// cell of its own size. Made once per query; the binds point into it, so it
// never moves.
struct RowBinds {
  explicit RowBinds(std::vector<Col> k)
      : kinds(std::move(k)),
        b(kinds.size(), MYSQL_BIND{}),
        ints(kinds.size()),
        doubles(kinds.size()),
        floats(kinds.size()),
        times(kinds.size()),
        lengths(kinds.size()),
        nulls(kinds.size()),
        errors(kinds.size()) {
    for (size_t i = 0; i < kinds.size(); ++i) {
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
          b[i].buffer_type = MYSQL_TYPE_BLOB;
          b[i].buffer = scratch;
          b[i].buffer_length = 0;
          break;
      }
    }
  }
  RowBinds(const RowBinds&) = delete;
  RowBinds& operator=(const RowBinds&) = delete;

  // What the fetched row holds once it is made cells.
  uint64_t rowBytes() const {
    uint64_t n = kinds.size() * sizeof(SqlCell);
    for (size_t i = 0; i < kinds.size(); ++i)
      if (kinds[i] == Col::Bytes && !nulls[i]) n += lengths[i];
    return n;
  }

  std::vector<Col> kinds;
  std::vector<MYSQL_BIND> b;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<float> floats;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls, errors;
  char scratch[1] = {0};
};

class MyConn;

// The rows of one query. Outside a transaction they are read one by one as
// they are asked for, so what they hold is one row: the connection then
// serves nothing else until the last row has come or the rows are closed
// (what is left is then read and dropped for a short while, else the
// connection is hung up on). Inside a transaction, which the connection
// must go on serving, every row is read when the query runs and waits here;
// the rows then may hold up to the allocation limit. The first row is read
// when the query runs either way: most of a statement's work is done by
// then, and its failure is the query's.
class MyRows final : public SqlRows {
 public:
  std::vector<std::string> names, types;
  std::unique_ptr<RowBinds> binds;
  std::deque<std::vector<SqlCell>> ahead;  // rows read, not yet stepped to

  const std::vector<std::string>& columnNames() const override { return names; }
  std::vector<std::string> columnTypes() const override { return types; }
  Result<SqlStep> next() override;
  Status scan(std::vector<SqlCell>& out) override {
    if (done_) return Error("sql: Rows are closed");
    out = std::move(row_);
    return Status();
  }
  bool holdsConnection() const noexcept override { return st_ != nullptr; }
  bool takesConnection() const noexcept override { return st_ != nullptr; }
  void close() noexcept override;

  // From now on the rows read the statement's further rows themselves.
  void readFrom(MyConn* conn, MYSQL_STMT* st) noexcept {
    conn_ = conn;
    st_ = st;
  }

 private:
  MyConn* conn_ = nullptr;
  MYSQL_STMT* st_ = nullptr;  // while rows are read from the connection
  bool rowsLeft_ = true;      // until the end of the rows came
  std::vector<SqlCell> row_;
  bool done_ = false;
};

struct Binds {
  std::vector<MYSQL_BIND> b;
  std::vector<MYSQL_TIME> times;
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<char> nulls;
};

using Clock = std::chrono::steady_clock;

// How one wait for a call of the library by steps ended.
enum class Step { Came, Deadline, Broken };

// Waits once for what a call of the library by steps asks for (`wants`:
// the socket readable or writable, its own time-out), until `deadline` or,
// with hearBreak, a break of the run. On Came, `came` is the status the
// call goes on with.
Step awaitLibrary(MYSQL* m, int wants, Clock::time_point deadline, bool hearBreak, int& came) {
  const int io = wants & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
  Clock::time_point until = deadline, libraryEnd = Clock::time_point::max();
  if (wants & MYSQL_WAIT_TIMEOUT) {
    libraryEnd = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
    until = std::min(until, libraryEnd);
  }
  const int fd = io ? int(mysql_get_socket(m)) : -1;
  if (io && fd < 0) {
    came = io;  // no socket to wait on: the library finds out why
    return Step::Came;
  }
  short events = 0;
  if (wants & MYSQL_WAIT_READ) events |= POLLIN;
  if (wants & MYSQL_WAIT_WRITE) events |= POLLOUT;
  if (wants & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
  short revents = 0;
  switch (waitForDescriptor(fd, events, until, &revents, hearBreak)) {
    case FdWait::Broken: return Step::Broken;
    case FdWait::Ready:
      came = 0;
      if (revents & (POLLIN | POLLHUP | POLLERR)) came |= wants & MYSQL_WAIT_READ;
      if (revents & (POLLOUT | POLLHUP | POLLERR)) came |= wants & MYSQL_WAIT_WRITE;
      if (revents & POLLPRI) came |= wants & MYSQL_WAIT_EXCEPT;
      if (came == 0) came = io;  // POLLNVAL: the library finds out why
      return Step::Came;
    case FdWait::Failed:
      came = io ? io : MYSQL_WAIT_TIMEOUT;  // the library's own call fails in turn
      return Step::Came;
    case FdWait::TimedOut: break;
  }
  if (Clock::now() >= libraryEnd) {
    came = MYSQL_WAIT_TIMEOUT;
    return Step::Came;
  }
  return Step::Deadline;
}

// One connect attempt: the connection, or why there is none.
struct Attempt {
  MYSQL* m = nullptr;
  bool byStep = false;  // the connection's calls can go by steps
  std::string error;
  unsigned code = 0;  // the library's error number
  bool broken = false;
};

// Connects as the data source's sslmode says (defined below), giving up at
// `deadline` and, with hearBreak, on a break of the run.
Attempt connectForDsn(const MyDsn& c, const SqlClientRights& rights, Clock::time_point deadline, bool hearBreak);

class MyConn final : public SqlConn {
 public:
  MyConn(MYSQL* m, bool byStep, MyDsn dsn, const SqlClientRights& rights)
      : m_(m), byStep_(byStep), dsn_(std::move(dsn)), rights_(rights) {}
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
    startExchange();
    int r = 0;
    if (!byStep_) r = mysql_ping(m_);
    else
      for (int w = mysql_ping_start(&r, m_); w; w = mysql_ping_cont(&r, m_, await(w))) {
      }
    if (interrupted_) return interruptedError();
    if (r != 0) return fail(mysql_error(m_), mysql_errno(m_));
    return Status();
  }

  Status exec(const std::string& sql, const SqlArgs& args) override {
    startExchange();
    Status s;
    if (args.empty()) {
      s = runText(sql);
    } else {
      MYSQL_STMT* st = nullptr;
      s = prepareAndRun(sql, args, st);
      if (st) stmtClose(st);
    }
    if (interrupted_) return interruptedError();
    return s;
  }

  Result<std::unique_ptr<SqlRows>> query(const std::string& sql, const SqlArgs& args) override {
    startExchange();
    MYSQL_STMT* st = nullptr;
    auto rows = std::make_unique<MyRows>();
    bool more = false;
    Status s = runQuery(sql, args, st, *rows, more);
    if (s && more && !interrupted_) {
      rows->readFrom(this, st);
      return std::unique_ptr<SqlRows>(std::move(rows));
    }
    if (st) finishRows(st, more);
    if (interrupted_) return interruptedError();
    if (!s) return s.error();
    return std::unique_ptr<SqlRows>(std::move(rows));
  }

  // The next row of a query's rows (see MyRows): false at the end.
  Result<bool> nextRow(MYSQL_STMT* st, RowBinds& binds, std::vector<SqlCell>& row) {
    startExchange();
    Result<bool> got = fetchRow(st, binds, row);
    if (interrupted_) return interruptedError();
    return got;
  }

  // Ends a query's statement. With rows still coming, what is left is read
  // and dropped, for kDrainWithin at most (a break heard meanwhile asks the
  // server to stop, as in any statement); past it the connection is hung up
  // on and the pool drops it.
  void finishRows(MYSQL_STMT* st, bool more) {
    if (more) {
      if (!interrupted_) exchangeEnd_ = Clock::now() + kDrainWithin;
      for (int rc = 0; rc == 0 || rc == MYSQL_DATA_TRUNCATED;) rc = stmtFetch(st);
    }
    stmtClose(st);
    exchangeEnd_ = Clock::time_point::max();
  }

  bool inTransaction() noexcept override {
    unsigned int status = 0;
    if (mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  }
  void rollback() noexcept override {
    startExchange();
    if (!broken_ && realQuery("ROLLBACK", 8) != 0 && isGone(mysql_errno(m_))) broken_ = true;
  }

 private:
  // How long a server asked to stop a statement has to say so, from the
  // break on, and how much of that the asking may take. A break must end
  // the wait within about a second, whatever the server does.
  static constexpr auto kStopGrace = std::chrono::milliseconds(800);
  static constexpr auto kAskWithin = std::chrono::milliseconds(500);
  // How long the rest of the rows of a query whose rows were closed early
  // is read and dropped before the connection is hung up on instead.
  static constexpr auto kDrainWithin = std::chrono::milliseconds(300);

  // Every exchange (a statement, a ping, a rollback) starts unbroken.
  void startExchange() noexcept {
    tLibraryRefusedMemory = false;
    interrupted_ = false;
    hungUp_ = false;
    exchangeEnd_ = Clock::time_point::max();
  }
  // A break's error: the text of every break of a run.
  static Error interruptedError() { return Error("interrupted"); }

  // Waits for what the library's call under way asks for. The first break
  // heard asks the server to stop the statement (KILL QUERY, over a short
  // connection of its own) and gives it until kStopGrace to answer; the
  // call then ends as the server has it end, the connection ready for the
  // next statement. A server that cannot be asked, or does not answer in
  // time, is hung up on: the call ends with an error at once and the pool
  // drops the connection. So is one that has not ended the exchange by its
  // end (exchangeEnd_).
  int await(int wants) {
    const int io = wants & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    for (;;) {
      if (hungUp_) return io ? io : MYSQL_WAIT_TIMEOUT;
      int came = 0;
      const Clock::time_point until = interrupted_ ? std::min(stopBy_, exchangeEnd_) : exchangeEnd_;
      switch (awaitLibrary(m_, wants, until, !interrupted_, came)) {
        case Step::Came: return came;
        case Step::Broken: {
          interrupted_ = true;
          const Clock::time_point now = Clock::now();
          stopBy_ = now + kStopGrace;
          if (!askToStop(now + kAskWithin)) hangUp();
          break;
        }
        case Step::Deadline: hangUp(); break;
      }
    }
  }

  // Ends the exchange under way: the library's next read or write on the
  // connection fails, and the connection counts as broken.
  void hangUp() noexcept {
    if (int fd = int(mysql_get_socket(m_)); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    hungUp_ = true;
    broken_ = true;
  }

  // Asks the server, over a short connection of its own made from the same
  // data source, to stop the statement this connection runs. False when
  // that is not done by `deadline` (a break came already: none is heard).
  bool askToStop(Clock::time_point deadline) {
    Attempt a = connectForDsn(dsn_, rights_, deadline, false);
    if (!a.m) return false;
    int r = 1;
    if (a.byStep) {
      const std::string sql = "KILL QUERY " + std::to_string(mysql_thread_id(m_));
      bool late = false;
      int w = mysql_real_query_start(&r, a.m, sql.data(), sql.size());
      while (w) {
        int came = 0;
        if (!late && awaitLibrary(a.m, w, deadline, false, came) != Step::Came) {
          late = true;  // hung up on: the call ends with an error
          if (int fd = int(mysql_get_socket(a.m)); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        if (late) came = (w & ~MYSQL_WAIT_TIMEOUT) ? (w & ~MYSQL_WAIT_TIMEOUT) : MYSQL_WAIT_TIMEOUT;
        w = mysql_real_query_cont(&r, a.m, came);
      }
      if (late) r = 1;
    }
    mysql_close(a.m);
    return r == 0;
  }

  // The library's calls that wait for the server, by steps where the
  // connection allows it (each wait through await), else in one call.
  int realQuery(const char* q, unsigned long n) {
    if (!byStep_) return mysql_real_query(m_, q, n);
    int r = 0;
    for (int w = mysql_real_query_start(&r, m_, q, n); w; w = mysql_real_query_cont(&r, m_, await(w))) {
    }
    return r;
  }
  MYSQL_ROW fetchTextRow(MYSQL_RES* res) {
    if (!byStep_) return mysql_fetch_row(res);
    MYSQL_ROW r = nullptr;
    for (int w = mysql_fetch_row_start(&r, res); w; w = mysql_fetch_row_cont(&r, res, await(w))) {
    }
    return r;
  }
  int stmtPrepare(MYSQL_STMT* st, const std::string& sql) {
    if (!byStep_) return mysql_stmt_prepare(st, sql.data(), sql.size());
    int r = 0;
    for (int w = mysql_stmt_prepare_start(&r, st, sql.data(), sql.size()); w;
         w = mysql_stmt_prepare_cont(&r, st, await(w))) {
    }
    return r;
  }
  int stmtExecute(MYSQL_STMT* st) {
    if (!byStep_) return mysql_stmt_execute(st);
    int r = 0;
    for (int w = mysql_stmt_execute_start(&r, st); w; w = mysql_stmt_execute_cont(&r, st, await(w))) {
    }
    return r;
  }
  int stmtFetch(MYSQL_STMT* st) {
    if (!byStep_) return mysql_stmt_fetch(st);
    int r = 0;
    for (int w = mysql_stmt_fetch_start(&r, st); w; w = mysql_stmt_fetch_cont(&r, st, await(w))) {
    }
    return r;
  }
  void stmtClose(MYSQL_STMT* st) {
    if (!byStep_) {
      mysql_stmt_close(st);
      return;
    }
    my_bool r = 0;
    for (int w = mysql_stmt_close_start(&r, st); w; w = mysql_stmt_close_cont(&r, st, await(w))) {
    }
  }

  // The text protocol: it takes every statement, BEGIN and friends too.
  // Rows it gives are read and dropped one by one: nothing of them is kept.
  Status runText(const std::string& sql) {
    if (realQuery(sql.data(), sql.size()) != 0) return fail(mysql_error(m_), mysql_errno(m_));
    if (mysql_field_count(m_) == 0) return Status();
    MYSQL_RES* r = mysql_use_result(m_);
    if (!r) return fail(mysql_error(m_), mysql_errno(m_));
    while (fetchTextRow(r)) {
    }
    const unsigned err = mysql_errno(m_);
    Status s = err ? Status(fail(mysql_error(m_), err)) : Status();
    mysql_free_result(r);
    return s;
  }

  static bool isGone(unsigned e) { return e == 2006 || e == 2013 || e == 2055; }  // server gone / lost

  // A packet the library would have had to take past the allocation limit
  // (a row longer than it) ends the connection in the library, which
  // reports it lost: the refusal, and the pool drops the connection.
  Error fail(const char* msg, unsigned err) {
    if (isGone(err)) broken_ = true;
    if (tLibraryRefusedMemory) {
      broken_ = true;
      return resultTooLarge();
    }
    return Error(msg && *msg ? msg : "mysql: statement failed");
  }
  // A failure that came while the rows were read is the connection's.
  Error stmtFail(MYSQL_STMT* st) {
    if (mysql_stmt_errno(st) == 0 && mysql_errno(m_) != 0) return fail(mysql_error(m_), mysql_errno(m_));
    return fail(mysql_stmt_error(st), mysql_stmt_errno(st));
  }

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
    if (stmtPrepare(st, sql)) return stmtFail(st);
    Binds bs;
    if (Status b = bindParams(st, args, bs); !b) return b;
    if (stmtExecute(st)) return stmtFail(st);
    return Status();
  }

  // Runs a query: its columns, then its first row, or every row inside a
  // transaction (see MyRows). `more`: rows may still come from st.
  Status runQuery(const std::string& sql, const SqlArgs& args, MYSQL_STMT*& st, MyRows& rows, bool& more) {
    if (Status s = prepareAndRun(sql, args, st); !s) return s;
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    if (!meta) return Status();  // not a query: no columns
    more = true;
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<Col> kinds(n);
    for (unsigned i = 0; i < n; ++i) {
      rows.names.emplace_back(fields[i].name, fields[i].name_length);
      rows.types.push_back(typeName(fields[i]));
      kinds[i] = colKind(fields[i]);
    }
    mysql_free_result(meta);
    rows.binds = std::make_unique<RowBinds>(std::move(kinds));
    if (n && mysql_stmt_bind_result(st, rows.binds->b.data())) return stmtFail(st);
    const bool whole = inTransaction();
    uint64_t held = 0;
    for (;;) {
      std::vector<SqlCell> row;
      Result<bool> got = fetchRow(st, *rows.binds, row);
      if (!got) return got.error();
      if (!got.value()) {
        more = false;
        return Status();
      }
      if (whole) {
        held += rows.binds->rowBytes();
        if (held > scriptAllocationLimit()) return resultTooLarge();
      }
      rows.ahead.push_back(std::move(row));
      if (!whole) return Status();
    }
  }

  // Reads st's next row into `row`: false at the end. A row that would
  // take more than the allocation limit is refused.
  Result<bool> fetchRow(MYSQL_STMT* st, RowBinds& rb, std::vector<SqlCell>& row) {
    int rc = stmtFetch(st);
    if (rc == MYSQL_NO_DATA) return false;
    if (rc == 1) return stmtFail(st);
    if (rb.rowBytes() > scriptAllocationLimit()) return resultTooLarge();
    const size_t n = rb.kinds.size();
    row.assign(n, SqlCell{});
    for (unsigned i = 0; i < n; ++i) {
      if (rb.nulls[i]) continue;
      switch (rb.kinds[i]) {
        case Col::Int: row[i] = SqlCell::integer(rb.ints[i]); break;
        case Col::Uint: row[i] = SqlCell::uinteger(uint64_t(rb.ints[i])); break;
        case Col::Float: row[i] = SqlCell::float32(rb.floats[i]); break;
        case Col::Double: row[i] = SqlCell::float64(rb.doubles[i]); break;
        case Col::Time: {
          const MYSQL_TIME& t = rb.times[i];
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
          std::string bytes(rb.lengths[i], '\0');
          if (rb.lengths[i] > 0) {
            MYSQL_BIND one{};
            unsigned long got = 0;
            one.buffer_type = MYSQL_TYPE_BLOB;
            one.buffer = bytes.data();
            one.buffer_length = rb.lengths[i];
            one.length = &got;
            if (mysql_stmt_fetch_column(st, &one, i, 0)) return stmtFail(st);
          }
          row[i] = SqlCell::blob(std::move(bytes));
          break;
        }
      }
    }
    return true;
  }

  MYSQL* m_;
  bool byStep_;
  // What a connection that asks the server to stop a statement is made of.
  MyDsn dsn_;
  SqlClientRights rights_;
  bool broken_ = false;
  // The exchange under way: a break was heard (and when the server must
  // have answered), the connection was hung up on.
  bool interrupted_ = false;
  bool hungUp_ = false;
  Clock::time_point stopBy_;
  // The exchange is hung up on when it has not ended by then.
  Clock::time_point exchangeEnd_ = Clock::time_point::max();
};

Result<SqlStep> MyRows::next() {
  if (done_) return SqlStep::End;
  if (!ahead.empty()) {
    row_ = std::move(ahead.front());
    ahead.pop_front();
    return SqlStep::Row;
  }
  if (st_) {
    Result<bool> got = conn_->nextRow(st_, *binds, row_);
    if (got && got.value()) return SqlStep::Row;
    if (got) rowsLeft_ = false;
    close();
    if (!got) return got.error();
  }
  close();
  return SqlStep::End;
}

void MyRows::close() noexcept {
  done_ = true;
  ahead.clear();
  row_.clear();
  if (st_) {
    conn_->finishRows(st_, rowsLeft_);
    st_ = nullptr;
  }
}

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
    gRealloc =
        reinterpret_cast<ReallocFn>(gLibmariadb.redirectImport("realloc", reinterpret_cast<void*>(mariadbRealloc)));
    mysql_library_init(0, nullptr, nullptr);
  });
  return true;
}

// Connects step by step, giving up at `deadline` and, with hearBreak, on a
// break of the run that opens the handle (a server that never answers
// would hold the run forever); a library that cannot connect by steps
// connects in one call (`byStep` false). Gives the connection's success;
// `broken` tells a break ended it.
bool connectBySteps(MYSQL* m, const char* host, const char* user, const char* password, const char* db,
                    unsigned port, const char* socket, Clock::time_point deadline, bool hearBreak, bool& byStep,
                    bool& broken) {
  broken = false;
  byStep = mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr) == 0;
  if (!byStep) return mysql_real_connect(m, host, user, password, db, port, socket, 0) != nullptr;
  MYSQL* ret = nullptr;
  int wants = mysql_real_connect_start(&ret, m, host, user, password, db, port, socket, 0);
  while (wants != 0) {
    int came = 0;
    switch (awaitLibrary(m, wants, deadline, hearBreak, came)) {
      case Step::Came: break;
      case Step::Broken: broken = true; return false;
      case Step::Deadline: return false;
    }
    wants = mysql_real_connect_cont(&ret, m, came);
  }
  return ret != nullptr;
}

// How one connect attempt uses TLS: not at all; where the server offers
// it; or only over it.
enum class Tls { Off, WhereOffered, Only };

// The TLS library's words for a file of the wrong content ("no start line",
// "key values mismatch") name neither the file nor the option. Where a
// connect over TLS failed, the data source's files are read again the way
// the client library reads them (its own TLS library: the CA's
// certificates, the client's certificate chain, its key without a
// passphrase, the key against the certificate): the first that does not
// load gives the error, with its option and its path, when the library's
// words (`said`) are its reason. Empty when all load or the failure was
// another (a server that offers no TLS, a certificate that does not verify).
std::string tlsFileFailure(const MyDsn& c, const std::string& said) {
  using CtxNew = void* (*)(const void*);
  using Method = const void* (*)();
  using LoadCa = int (*)(void*, const char*, const char*);
  using UseFile = int (*)(void*, const char*);
  using UseKey = int (*)(void*, const char*, int);
  using Check = int (*)(const void*);
  using PassCb = void (*)(void*, int (*)(char*, int, int, void*));
  using Free = void (*)(void*);
  using GetErr = unsigned long (*)();
  using Reason = const char* (*)(unsigned long);
  auto ctxNew = gLibmariadb.functionIfAny<CtxNew>("SSL_CTX_new");
  auto method = gLibmariadb.functionIfAny<Method>("TLS_client_method");
  auto loadCa = gLibmariadb.functionIfAny<LoadCa>("SSL_CTX_load_verify_locations");
  auto useChain = gLibmariadb.functionIfAny<UseFile>("SSL_CTX_use_certificate_chain_file");
  auto useKey = gLibmariadb.functionIfAny<UseKey>("SSL_CTX_use_PrivateKey_file");
  auto check = gLibmariadb.functionIfAny<Check>("SSL_CTX_check_private_key");
  auto passCb = gLibmariadb.functionIfAny<PassCb>("SSL_CTX_set_default_passwd_cb");
  auto ctxFree = gLibmariadb.functionIfAny<Free>("SSL_CTX_free");
  auto getErr = gLibmariadb.functionIfAny<GetErr>("ERR_get_error");
  auto reason = gLibmariadb.functionIfAny<Reason>("ERR_reason_error_string");
  // A library built with another TLS library: its words stay as they are.
  if (!ctxNew || !method || !loadCa || !useChain || !useKey || !check || !passCb || !ctxFree || !getErr || !reason)
    return {};
  forgetEarlierTlsErrors(gLibmariadb);
  void* ctx = ctxNew(method());
  if (!ctx) return {};
  passCb(ctx, [](char*, int, int, void*) { return 0; });  // no passphrase, never a prompt
  auto failed = [&](const char* option, const std::string& path) -> std::string {
    const unsigned long e = getErr();
    const char* why = e ? reason(e) : nullptr;
    forgetEarlierTlsErrors(gLibmariadb);
    if (!why || said.find(why) == std::string::npos) return std::string();
    return format("mysql: %s %s: %s", option, path, why);
  };
  // Each file is checked again first: the entry may have changed since the
  // connect, and the TLS library's open would wait on a pipe. The first
  // that does not load ends the look, named or not. `fails` words a file
  // that does not load.
  std::string out;
  bool done = false;
  auto load = [&](const char* option, const std::string& path, auto&& loads, auto&& fails) {
    if (done || path.empty()) return;
    done = true;
    if (Status st = checkFileForLibrary(path, option); !st) out = "mysql: " + st.error().message();
    else if (!loads()) out = fails(option, path);
    else done = false;
  };
  // Given the client's certificate or its key alone, the library reads the
  // other from the same file: one that does not hold it is named with the
  // option that gave it and the option missing, whatever the TLS library
  // says of it.
  auto standsIn = [&](const char* missing, const char* holds) {
    return [&, missing, holds](const char* option, const std::string& path) {
      const unsigned long e = getErr();
      const char* why = e ? reason(e) : nullptr;
      forgetEarlierTlsErrors(gLibmariadb);
      return format("mysql: %s %s: no %s is given, and the file holds no %s%s%s%s", option, path, missing, holds,
                    why ? " (" : "", why ? why : "", why ? ")" : "");
    };
  };
  const std::string& cert = c.sslcert.empty() ? c.sslkey : c.sslcert;
  const std::string& key = c.sslkey.empty() ? c.sslcert : c.sslkey;
  load("sslrootcert", c.sslrootcert, [&] { return loadCa(ctx, c.sslrootcert.c_str(), nullptr) == 1; }, failed);
  if (c.sslcert.empty())
    load("sslkey", cert, [&] { return useChain(ctx, cert.c_str()) == 1; }, standsIn("sslcert", "certificate"));
  else
    load("sslcert", cert, [&] { return useChain(ctx, cert.c_str()) == 1; }, failed);
  constexpr int kPem = 1;  // SSL_FILETYPE_PEM
  auto keyLoads = [&] { return useKey(ctx, key.c_str(), kPem) == 1 && (cert.empty() || check(ctx) == 1); };
  if (c.sslkey.empty()) load("sslcert", key, keyLoads, standsIn("sslkey", "private key"));
  else load("sslkey", key, keyLoads, failed);
  ctxFree(ctx);
  return out;
}

Attempt connectOnce(const MyDsn& c, const SqlClientRights& rights, Tls tls, Clock::time_point deadline,
                    bool hearBreak) {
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
  // The library's own bound on one packet (a row of a result among them)
  // is lifted: the allocation limit bounds its buffers instead (see
  // mariadbRealloc), and a row past that is the driver's refusal. Where
  // they cannot be watched, the bound is the allocation limit.
  unsigned long maxPacket = gRealloc ? ~0ul >> 1 : static_cast<unsigned long>(scriptAllocationLimit());
  mysql_options(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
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
  forgetEarlierTlsErrors(gLibmariadb);
  {
    LibraryRightsScope scope(rights.refused());
    TlsLoginScope login(tls == Tls::Only);
    connected = connectBySteps(m, nz(c.host), nz(c.user), password, nz(c.dbname), port, socket, deadline, hearBreak,
                               a.byStep, a.broken);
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
    if (tls != Tls::Off && !a.broken && !clearLoginStopped &&
        !(c.sslrootcert.empty() && c.sslcert.empty() && c.sslkey.empty()))
      if (std::string file = tlsFileFailure(c, a.error); !file.empty()) a.error = file;
    mysql_close(m);
    return a;
  }
  a.m = m;
  return a;
}

// The TLS files the data source names, for a connection that may use TLS:
// each one the library will read, checked first.
Status checkTlsFiles(const MyDsn& c) {
  if (c.sslmode == SslMode::Disable) return {};
  const std::pair<const char*, const std::string*> files[] = {
      {"sslrootcert", &c.sslrootcert}, {"sslcert", &c.sslcert}, {"sslkey", &c.sslkey}};
  for (const auto& [key, path] : files) {
    if (path->empty()) continue;
    if (Status st = checkFileForLibrary(*path, key); !st) return wrapErrorf(st.error(), "mysql: %w", st.error());
  }
  return {};
}

Attempt connectForDsn(const MyDsn& c, const SqlClientRights& rights, Clock::time_point deadline, bool hearBreak) {
  Attempt a;
  if (Status st = checkTlsFiles(c); !st) {
    a.error = st.error().message();
    return a;
  }
  switch (c.sslmode) {
    case SslMode::Disable: a = connectOnce(c, rights, Tls::Off, deadline, hearBreak); break;
    case SslMode::Allow:
      // In clear first; a login the server refused (a user it serves
      // only over TLS) once more over TLS.
      a = connectOnce(c, rights, Tls::Off, deadline, hearBreak);
      if (!a.m && !a.broken && a.code >= 1000 && a.code < 2000)
        a = connectOnce(c, rights, Tls::WhereOffered, deadline, hearBreak);
      break;
    case SslMode::Prefer:
      // Over TLS where offered; where TLS itself failed, once more in clear.
      a = connectOnce(c, rights, Tls::WhereOffered, deadline, hearBreak);
      if (!a.m && !a.broken && a.code == CR_SSL_CONNECTION_ERROR)
        a = connectOnce(c, rights, Tls::Off, deadline, hearBreak);
      break;
    case SslMode::Require:
    case SslMode::VerifyCa:
    case SslMode::VerifyFull: a = connectOnce(c, rights, Tls::Only, deadline, hearBreak); break;
  }
  return a;
}

class MyDriver final : public SqlDriver {
 public:
  Result<std::unique_ptr<SqlConn>> open(const std::string& dsn, const SqlClientRights& rights) override {
    if (!libmariadbReady()) return Error(gLibmariadb.failure());
    auto d = parseDsn(dsn);
    if (!d) return d.error();
    Attempt a = connectForDsn(d.value(), rights, Clock::time_point::max(), true);
    if (!a.m) return Error(a.error);
    return std::unique_ptr<SqlConn>(new MyConn(a.m, a.byStep, std::move(d).value(), rights));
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
