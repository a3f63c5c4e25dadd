# Twin of matrix.wxl: the same matrices from the same formulas, a 500x500
# product, a 1000x1000 solve and a least-squares fit (n = 100,000, p = 10),
# written with numpy as a user would. Prints the same checksums.
import numpy as np


def formula(n, a, b):
    r = np.arange(n).reshape(-1, 1)
    c = np.arange(n).reshape(1, -1)
    return ((r * a + c * b) % 17) * 0.0625


def round8(x):
    return round(x * 1e8) / 1e8


c = formula(500, 7, 3) @ formula(500, 5, 11)
print(c.sum() / 1e6)

m = formula(1000, 7, 3) + 1000.0 * np.eye(1000)
rhs = (np.arange(1000) % 10) * 1.0
print(round8(np.linalg.solve(m, rhs).sum()))

n, p = 100000, 10
r = np.arange(n).reshape(-1, 1)
k = np.arange(p).reshape(1, -1)
x = ((r * (2 * k + 1) + k) % 97) / 97.0
x[:, 0] = 1.0
y = x @ np.arange(p, dtype=float) + ((np.arange(n) % 7) - 3) * 0.01
beta = np.linalg.lstsq(x, y, rcond=None)[0]
resid = y - x @ beta
r2 = 1 - (resid @ resid) / ((y - y.mean()) @ (y - y.mean()))
print(round8(beta.sum()), round8(r2))
