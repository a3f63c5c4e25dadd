class Obj:
    pass
def nm():
    t = []
    for i in range(1, 1000001):
        t.append((i * 7919) % 1000003)
    t.sort()
    top = t.pop()
    s = 0
    for _ in range(999999):
        s += t.pop()
    o = Obj()
    o.a = 0
    for _ in range(1000000):
        o.a = o.a + 1
    return f"{top} {s} {o.a}"
print(nm())
