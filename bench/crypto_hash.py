# Twin of crypto_hash.wxl: SHA-256 and HMAC-SHA-256 over 1 MiB, 300 times each.
import hashlib
import hmac

data = bytes(1048576)
d = None
for _ in range(300):
    d = hashlib.sha256(data).digest()
t = None
for _ in range(300):
    t = hmac.new(b"key", data, hashlib.sha256).digest()
print(d.hex())
print(t.hex())
