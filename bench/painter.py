# The same drawing with PIL's ImageDraw (which does not anti-alias shapes):
# 10,000 filled, outlined circles of radius 20, 10,000 polylines of width 3,
# 2,000 lines of 40 characters at 14 px and 50 wraps of 300 words measured
# with getlength, all on 640x480 RGBA.
from PIL import Image, ImageDraw, ImageFont

img = Image.new("RGBA", (640, 480))
d = ImageDraw.Draw(img)
font = ImageFont.truetype("/usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf", 14)


def x(i):
    return i * 37 % 680 - 20


def y(i):
    return i * 53 % 520 - 20


for i in range(10000):
    cx, cy = x(i), y(i)
    d.ellipse((cx - 20, cy - 20, cx + 20, cy + 20), fill=(0, 128, 128, 255), outline=(0, 0, 128, 255))
for i in range(10000):
    d.line([(x(i), y(i)), (x(3 * i), y(5 * i)), (x(7 * i), y(11 * i))], fill=(0, 0, 128, 255), width=3)
line40 = "The quick brown fox jumps over the lazy d"
for i in range(2000):
    d.text((x(i), i * 7 % 480), line40, font=font, fill=(0, 0, 0, 255), anchor="ls")
words = "lorem ipsum dolor sit amet " * 60


def wrap(text, width):
    lines, cur = [], ""
    for w in text.split(" "):
        trial = (cur + " " + w) if cur else w
        if cur and d.textlength(trial, font=font) > width:
            lines.append(cur)
            cur = w
        else:
            cur = trial
    if cur:
        lines.append(cur)
    return lines


for _ in range(50):
    lines = wrap(words, 600)
    for k, ln in enumerate(lines):
        d.text((0, k * 14), ln, font=font, fill=(0, 0, 0, 255))
print("done")
