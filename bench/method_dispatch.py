class Tally:
    __slots__ = ("n",)
    def __init__(self):
        self.n = 0
    def inc(self):
        self.n += 1
def md():
    c = Tally()
    for _ in range(1000000):
        c.inc()
    return c.n
print(md())
