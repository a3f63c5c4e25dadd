# Twin of crypto_aead.wxl: AES-256-GCM over 1 MiB, 500 times under one key.
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

data = bytes(1048576)
c = AESGCM(bytes(32))
nonce = bytes(12)
out = None
for _ in range(500):
    out = c.encrypt(nonce, data, None)
print(len(out))
