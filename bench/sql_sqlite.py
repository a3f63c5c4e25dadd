# Twin of sql_sqlite.wxl: 100,000 single-row inserts with arguments in one
# BEGIN/COMMIT on a file, then one query summing a column. The database file
# is made in the working folder (the driver's scratch folder).
import os
import sqlite3

path = "python-sql.db"
if os.path.exists(path):
    os.remove(path)
db = sqlite3.connect(path, isolation_level=None)
db.execute("create table t(i integer, s text)")
db.execute("begin")
for i in range(1, 100001):
    db.execute("insert into t values(?, ?)", (i, "row"))
db.execute("commit")
print(db.execute("select sum(i) as n from t").fetchone()[0])
db.close()
os.remove(path)
