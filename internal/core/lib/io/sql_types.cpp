// DbProvider and DbIter. Positional arguments are always bound by the
// driver as parameters; they never become part of the SQL text.
#include "internal/core/lib/io/sql_types.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/core/collections/byte_list.h"
#include "internal/core/collections/list.h"
#include "internal/core/engine/task.h"
#include "internal/core/lib/io/stream_types.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

std::string (*gDsnOf)(const Value&) = nullptr;

// A task has ended when only the pool still holds it, or when it is a
// child whose run is over.
bool taskGone(Object* o) {
  if (o->classId() != classIdOf<Task>() || o->immortal()) return false;
  Task* t = static_cast<Task*>(o);
  if (t->refCount() <= 1) return true;
  std::lock_guard lk(t->childrenMu);
  return t->parent && t->runFinished;
}

// The memory share of a task's handles (SqlMemoryShare): every handle a
// task opens draws on the same one, and so does every handle of the tasks
// it starts and theirs: the share is the tree's, kept under its root. A
// script that starts as many tasks as it likes thus still has one bound,
// and the rest of the engine's limit stays for every other statement. It
// lives as long as a handle or a connection of one uses it. A handle keeps
// the share it was opened with, whichever task runs its statements.
std::shared_ptr<SqlMemoryShare> memoryShareOf(Task* task) {
  static std::mutex mu;
  static auto* shares = new std::unordered_map<Task*, std::weak_ptr<SqlMemoryShare>>();
  Task* root = task;
  while (root->parent) root = root->parent.get();  // set before a task runs, never changed
  std::lock_guard lk(mu);
  std::erase_if(*shares, [](const auto& e) { return e.second.expired(); });
  std::weak_ptr<SqlMemoryShare>& known = (*shares)[root];
  if (auto share = known.lock()) return share;
  auto share = std::make_shared<SqlMemoryShare>();
  known = share;
  return share;
}

}  // namespace

const DbCellCoercers& mysqlTypeCoercers() {
  static const DbCellCoercers* table = new DbCellCoercers{
      {"VARCHAR", coerceDbTypeToWexelType}, {"CHAR", coerceDbTypeToWexelType},
      {"TEXT", coerceDbTypeToWexelType},    {"DECIMAL", coerceDbTypeToWexelType},
      {"TIME", coerceDbTypeToWexelType},    {"JSON", coerceDbTypeToWexelType},
  };
  return *table;
}

Result<Ref<DbProvider>> NewDbProvider(const std::string& driverKey, const std::string& dsn,
                                      const SqlClientRights& rights) {
  // The drivers' C libraries would read the data source up to the NUL only.
  // Not quoted: a data source holds passwords, and a moniker never shows.
  if (dsn.find('\0') != std::string::npos) return Error("DbProvider.new: dsn contains a NUL byte");
  SqlDriver* d = sqlDriverFor(driverKey);
  if (!d) return Error(format("sql: unknown driver %q", driverKey));
  SqlClientRights opened = rights;
  if (!opened.memory) opened.memory = std::make_shared<SqlMemoryShare>();  // host code: a share per handle
  auto pool = SqlPool::open(d, dsn, taskGone, opened);
  // SQLite's own words for a file it cannot open name neither the file
  // (its driver adds it) nor the word that asked; the driver's own refusals
  // ("sqlite: ...") say what they are.
  if (!pool && driverKey == kSqlSqliteKey && !pool.error().message().starts_with("sqlite: "))
    return wrapErrorf(pool.error(), "DbProvider.new: %w", pool.error());
  if (!pool) return pool.error();
  const DbCellCoercers* co = driverKey == kSqlMysqlKey ? &mysqlTypeCoercers() : nullptr;
  return makeRef<DbProvider>(std::move(pool).value(), co);
}

SqlArgs listAsSQLArgs(const List<Value>& l) {
  SqlArgs out;
  out.reserve(size_t(l.Len()));
  for (int64_t i = 0; i < l.Len(); ++i) {
    Value v = l.AtAsAny(i);
    bool ok = v.isNull() || v.isBool() || v.isInt() || v.isUint() || v.isFloat() || v.isString() ||
              v.isDateTime() || v.objectAs<ByteList>();
    if (!ok) raisef("sql: argument %d: unsupported type %T", i + 1, v);
    out.push_back(std::move(v));
  }
  return out;
}

Value coerceCellLayerA(SqlCell&& c) {
  switch (c.kind) {
    case SqlCell::Kind::Null: return Value();
    case SqlCell::Kind::Bool: return Value::boolean(c.i != 0);
    case SqlCell::Kind::Int: return Value::integer(c.i);
    case SqlCell::Kind::Uint: return Value::uinteger(c.u);
    case SqlCell::Kind::Float32:
    case SqlCell::Kind::Float64: return Value::floating(c.f);
    case SqlCell::Kind::Text: return Value::string(std::move(c.bytes));
    case SqlCell::Kind::Bytes: return Value::object(NewByteListFromString(c.bytes));
    case SqlCell::Kind::Other: return std::move(c.other);
  }
  return Value();
}

Value coerceDbTypeToWexelType(const Value& v) {
  if (ByteList* b = v.objectAs<ByteList>()) return Value::string(b->AsString());
  return v;
}

DbIter::DbIter(std::unique_ptr<SqlRows> rows, const DbCellCoercers* coercers, bool filesAllowed)
    : Iterator(classIdOf<DbIter>(), kCapTyped | kCapIterator),
      rows_(std::move(rows)),
      coercers_(coercers),
      filesAllowed_(filesAllowed) {
  const std::vector<std::string>& names = rows_->columnNames();
  scanVals_.resize(names.size());
  DynamicObject::Fields fields(names.size());
  for (const std::string& n : names) fields.Add(n, Value());
  protoObj_ = makeRef<DynamicObject>(std::move(fields));
  if (coercers_) dbTypeNames_ = rows_->columnTypes();
}

DbIter::~DbIter() = default;  // a dropped iterator lets go of its rows

bool DbIter::GetNext() {
  if (!rows_) {
    currObj_ = Value();
    return false;
  }
  // A later row may run more of the statement (SQLite prepares a pragma's
  // own statement for each row of a join): with the query's file rights.
  SqlFileAccessScope files(filesAllowed_);
  Result<SqlStep> step = rows_->next();
  if (!step || step.value() == SqlStep::End) {
    // Released either way: a failure ends the rows too, and the connection
    // serves the next statement.
    rows_.reset();
    currObj_ = Value();
    // Only the end of the rows ends the iteration; a row that could not be
    // fetched fails the run with the engine's message, as a failed
    // statement does (a refusal, such as SQLite's memory limit, stays one).
    if (!step) raise(step.error());
    return false;
  }
  if (Status st = rows_->scan(scanVals_); !st) raise(st.error().message());
  Ref<StaticObject> row = NewStaticObject(protoObj_);
  std::vector<Value>& vals = row->values();
  for (size_t i = 0; i < scanVals_.size() && i < vals.size(); ++i) vals[i] = coerceCellLayerA(std::move(scanVals_[i]));
  if (coercers_) {
    for (size_t j = 0; j < vals.size() && j < dbTypeNames_.size(); ++j) {
      auto it = coercers_->find(dbTypeNames_[j]);
      if (it != coercers_->end()) vals[j] = it->second(vals[j]);
    }
  }
  currObj_ = Value::object(row);
  return true;
}

Ref<StringList> DbIter::GetColumnNames() const {
  if (!rows_) raise("DbIter: result set released");
  std::vector<std::string> names = rows_->columnNames();
  return NewStringListFromSlice(std::move(names));
}

namespace {

DbProvider* providerOf(const TypeObjPair& p) { return receiverAs<DbProvider>(p); }

// How a moniker's text stands in a message.
constexpr std::string_view kHidden = "Moniker(<opaque>)";

// ( -- args ) for the WithArgs members: a plain List, checked before it pops.
SqlArgs popArgs(Stack<Value>& ds) {
  const Value& v = ds.Peek();
  const List<Value>* l = v.objectAs<List<Value>>();
  if (!l) raiseTypeMismatch("*List", v);
  SqlArgs args = listAsSQLArgs(*l);
  ds.Drop();
  return args;
}

// Whether the statement may make the engine open files by name: only for a
// task allowed both FileRead and FileWrite, the bits a SQLite file needs.
bool taskMayOpenFiles(const RunFrame* f) {
  return f->task && (f->task->restrict & (SR::FileRead | SR::FileWrite)) == 0;
}

void runExec(RunFrame* f, const TypeObjPair& p, bool withArgs) {
  SqlArgs args;
  if (withArgs) args = popArgs(f->ds());
  std::string sql = popText(f->ds());
  DbProvider* db = providerOf(p);
  SqlFileAccessScope files(taskMayOpenFiles(f));
  if (Status st = db->db->exec(f->task, sql, args); !st) raise(st.error());
}

void runQuery(RunFrame* f, const TypeObjPair& p, bool withArgs) {
  SqlArgs args;
  if (withArgs) args = popArgs(f->ds());
  std::string sql = popText(f->ds());
  DbProvider* db = providerOf(p);
  SqlFileAccessScope files(taskMayOpenFiles(f));
  auto r = db->db->query(f->task, sql, args);
  if (!r) raise(r.error());
  f->ds().Push(Value::object(makeRef<DbIter>(std::move(r).value(), db->coercers, SqlFileAccessScope::allowed())));
}

void nativeNew(RunFrame* f, const TypeObjPair&) {  // ( driverKey dsn -- provider true | errorText false )
  Stack<Value>& ds = f->ds();
  const bool dsnShown = ds.Peek().isString();  // a moniker's text never shows, in a message neither
  std::string dsn = gDsnOf(ds.Peek());
  ds.Drop();
  std::string key = popText(ds);
  uint32_t bits = SR::Db;
  if (key == kSqlSqliteKey) bits |= SR::FileRead | SR::FileWrite;
  checkMemberRestriction(bits, f);
  // A data source that names client-side files (a key, a certificate, a
  // password file, a service) has them read while connecting: that needs
  // FileRead. One that names a Unix socket by its path tells whether the
  // path exists: that needs FileSystemRead. One whose key an OpenSSL engine
  // holds has the engine's code loaded: that needs SysExec.
  if (SqlDriver* d = sqlDriverFor(key)) {
    if (d->namesClientFiles(dsn)) checkMemberRestriction(SR::FileRead, f);
    if (d->namesLocalSocket(dsn)) checkMemberRestriction(SR::FileSystemRead, f);
    if (d->loadsClientCode(dsn)) checkMemberRestriction(SR::SysExec, f);
  }
  // The client library reads its default files and variables only where
  // the opener could read them itself; the pool's later connections too.
  SqlClientRights rights;
  rights.files = (f->task->restrict & SR::FileRead) == 0;
  rights.env = (f->task->restrict & SR::Environment) == 0;
  rights.code = (f->task->restrict & SR::SysExec) == 0;
  rights.memory = memoryShareOf(f->task);
  auto r = NewDbProvider(key, dsn, rights);
  if (!r && !dsnShown && !dsn.empty() && r.error().message().find(dsn) != std::string::npos) {
    std::string msg = r.error().message();
    for (size_t at = msg.find(dsn); at != std::string::npos; at = msg.find(dsn, at + kHidden.size()))
      msg.replace(at, dsn.size(), kHidden);
    r = r.error().isRefusal() ? Error::refusal(msg) : Error(msg);
  }
  pushStreamOpenResult(f, r);
}

void nativeExec(RunFrame* f, const TypeObjPair& p) { runExec(f, p, false); }
void nativeExecWithArgs(RunFrame* f, const TypeObjPair& p) { runExec(f, p, true); }
void nativeQuery(RunFrame* f, const TypeObjPair& p) { runQuery(f, p, false); }
void nativeQueryWithArgs(RunFrame* f, const TypeObjPair& p) { runQuery(f, p, true); }

void nativeGetColumnNames(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<DbIter>(p)->GetColumnNames()));
}

constexpr NativeMember kDbProviderClassMethods[] = {
    {"new", nativeNew},
};

constexpr NativeMember kDbProviderMethods[] = {
    {"exec", nativeExec},
    {"execWithArgs", nativeExecWithArgs},
    {"query", nativeQuery},
    {"queryWithArgs", nativeQueryWithArgs},
};

constexpr NativeMember kDbIterMethods[] = {
    {"getColumnNames", nativeGetColumnNames},
};

Value dbProviderPostgres(const Value&) { return Value::string(kSqlPostgresKey); }
Value dbProviderMysql(const Value&) { return Value::string(kSqlMysqlKey); }
Value dbProviderSqlite(const Value&) { return Value::string(kSqlSqliteKey); }
Value dbIterProtoObj(const Value& v) { return Value::object(receiverAs<DbIter>(TypeObjPair{v, nullptr})->protoObj()); }

}  // namespace

void registerSqlTypes(std::string (*dsnOf)(const Value&)) {
  gDsnOf = dsnOf;
  (void)mysqlTypeCoercers();
  TypeRegistrar* reg = GetTypeRegistrar();

  Type* p = NewRegisteringType(DbProvider::kHostName, nullZero, MakePointerTypeCheckCoerce<DbProvider>(DbProvider::kHostName));
  p->registerClassProperty("postgres", "String", dbProviderPostgres);
  p->registerClassProperty("mysql", "String", dbProviderMysql);
  p->registerClassProperty("sqlite", "String", dbProviderSqlite);
  p->registerNativeClassMethods(kDbProviderClassMethods);
  p->registerNativeMethods(kDbProviderMethods);
  reg->RegisterCurrentType(p);
  DbProvider::languageType = p;

  Type* it = NewRegisteringType(DbIter::kHostName, nullZero, MakePointerTypeCheckCoerce<DbIter>(DbIter::kHostName));
  it->registerProperty("protoObj", "DynamicObject", dbIterProtoObj);
  it->registerNativeMethods(kDbIterMethods);
  reg->RegisterCurrentType(it);
  DbIter::languageType = it;
}

}  // namespace wexel
