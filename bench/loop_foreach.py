def lf():
    s = 0
    for n in range(10000000):
        s += (3 * n) % 7
    return s
print(lf())
