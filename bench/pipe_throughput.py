# A thread sends the ints 1 to 1,000,000 through a queue.Queue of 1,000
# places; the main thread takes them all and prints their sum.
import queue
import threading

N = 1_000_000
q = queue.Queue(maxsize=1000)


def producer():
    for i in range(1, N + 1):
        q.put(i)


t = threading.Thread(target=producer)
t.start()
total = 0
for _ in range(N):
    total += q.get()
t.join()
print(total)
