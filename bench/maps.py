def mp():
    m = {}
    for i in range(1, 1000001):
        m[i] = i * 2
    n = len(m)
    s = 0
    for i in range(1, 1000001):
        s += m[i]
    for i in range(1, 1000001):
        del m[i]
    return f"{n} {s} {len(m)}"
print(mp())
