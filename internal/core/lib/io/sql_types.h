// The database language types: DbProvider, a pooled handle opened by driver
// key and data source, and DbIter, the rows of one query as StaticObjects
// named by their columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/io/sql/sql_pool.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/object_dynamic.h"

namespace wexel {

using DbCellCoercer = Value (*)(const Value&);
using DbCellCoercers = std::unordered_map<std::string, DbCellCoercer>;

// Filled once while the program initialises: the MySQL column types whose
// byte cells reach scripts as Strings.
const DbCellCoercers& mysqlTypeCoercers();

class DbProvider final : public Object {
 public:
  static constexpr const char* kHostName = "DbProvider";
  static inline Type* languageType = nullptr;
  DbProvider(std::shared_ptr<SqlPool> db, const DbCellCoercers* coercers)
      : Object(classIdOf<DbProvider>(), kCapTyped), db(std::move(db)), coercers(coercers) {}
  Type* WexelType() const override { return languageType; }

  const std::shared_ptr<SqlPool> db;
  const DbCellCoercers* const coercers;  // null but for "mysql"
};

class DbIter final : public Iterator {
 public:
  static constexpr const char* kHostName = "DbIter";
  static inline Type* languageType = nullptr;
  Type* WexelType() const override { return languageType; }

  // Raises the result set's failures and "SFM.Add: duplicate name %q".
  // filesAllowed: whether the task that ran the query may have the engine
  // open files (SqlFileAccessScope); the rows are read with that right.
  DbIter(std::unique_ptr<SqlRows> rows, const DbCellCoercers* coercers, bool filesAllowed = true);
  ~DbIter() override;

  // Raises the engine's error when a row cannot be fetched; false only at
  // the end of the rows (and after it).
  bool GetNext() override;
  Value Current() override { return currObj_; }
  // Raises "DbIter: result set released" once the rows are done.
  Ref<StringList> GetColumnNames() const;
  const Ref<DynamicObject>& protoObj() const noexcept { return protoObj_; }

 private:
  std::unique_ptr<SqlRows> rows_;  // null once released
  std::vector<SqlCell> scanVals_;
  Ref<DynamicObject> protoObj_;
  Value currObj_;
  const DbCellCoercers* coercers_;
  bool filesAllowed_;
  std::vector<std::string> dbTypeNames_;
};

// Opens the pool and pings it; a mysql handle gets mysqlTypeCoercers. Each
// connection's client library reads only what rights allow.
Result<Ref<DbProvider>> NewDbProvider(const std::string& driverKey, const std::string& dsn,
                                      const SqlClientRights& rights = {});

// One argument per item; raises "sql: argument %d: unsupported type %T".
SqlArgs listAsSQLArgs(const List<Value>& l);
Value coerceCellLayerA(SqlCell&& c);
Value coerceDbTypeToWexelType(const Value& v);

// Registers "DbProvider" then "DbIter". dsnOf reads the data-source operand
// (a String, or a Moniker's hidden text); the session layer gives it.
void registerSqlTypes(std::string (*dsnOf)(const Value&));

}  // namespace wexel
