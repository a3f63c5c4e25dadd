# The same picture saved and loaded as PNG and as JPEG with PIL.
from PIL import Image

img = Image.new("RGBA", (1920, 1080), (0, 128, 128, 255))
spr = Image.new("RGBA", (64, 64))
spr.putdata([(i & 255, (i * 3) & 255, 90, 255) for i in range(4096)])
for i in range(500):
    img.paste(spr, (i * 97 % 1920, i * 61 % 1080))
img.save("bench-out.png")
Image.open("bench-out.png").load()
img.convert("RGB").save("bench-out.jpg", quality=90)
Image.open("bench-out.jpg").load()
print("done")
