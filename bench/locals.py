def lp():
    total = n = 0
    while n < 10000000:
        total += (3 * n) % 7
        n += 1
    return total
print(lp())
