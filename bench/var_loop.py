# A module global read and stored 1,000,000 times.
counter = 0


def lp():
    global counter
    for _ in range(1000000):
        counter = counter + 1
    return counter


print(lp())
