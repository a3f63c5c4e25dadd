def lp():
    s = n = 0
    while n < 10000000:
        s += (3 * n) % 7
        n += 1
    return s
print(lp())
