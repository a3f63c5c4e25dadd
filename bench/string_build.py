def sb():
    s = 0
    for i in range(1, 1000001):
        s += len("item-" + str(i))
    return s
print(sb())
