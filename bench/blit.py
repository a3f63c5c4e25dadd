# The same 100,000 blits with PIL's paste: colour blend (paste through the
# sprite's own alpha), colour stomp, 8-bit masked (index 0 transparent) and
# the 8-bit sprite scaled by 3.
from PIL import Image

dst = Image.new("RGBA", (640, 480), (0, 0, 128, 255))
spr = Image.new("RGBA", (32, 32))
spr.putdata([((i * 8) & 255, 100, 200, 160) for i in range(1024)])
idx = Image.new("P", (32, 32))
idx.putpalette([c for i in range(256) for c in ((i >> 5) * 36, ((i >> 2) & 7) * 36, (i & 3) * 85)])
idx.putdata([i & 7 for i in range(1024)])
mask = idx.point(lambda v: 255 if v else 0, "L")
idx_rgba = idx.convert("RGBA")
big = idx_rgba.resize((96, 96), Image.NEAREST)
big_mask = mask.resize((96, 96), Image.NEAREST)


def pos(i):
    return (i * 37 % 700 - 40, i * 53 % 540 - 40)


for i in range(25000):
    dst.paste(spr, pos(i), spr)
for i in range(25000):
    dst.paste(spr, pos(i))
for i in range(25000):
    dst.paste(idx_rgba, pos(i), mask)
for i in range(25000):
    dst.paste(big, pos(i), big_mask)
print("done")
