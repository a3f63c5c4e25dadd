# Twin of sql_point_select.wxl: 200,000 point selects with an argument on a
# table of 1,000 rows in memory, summing the column read.
import sqlite3

db = sqlite3.connect(":memory:", isolation_level=None)
db.execute("create table t(i integer primary key, v integer)")
db.execute("begin")
for i in range(1, 1001):
    db.execute("insert into t values(?, ?)", (i, i * 3))
db.execute("commit")
total = 0
for n in range(200000):
    for (v,) in db.execute("select v from t where i = ?", (n % 1000 + 1,)):
        total += v
print(total)
db.close()
