# Reads read_lines.data (about 100 MB, written by gen_io.py) line by line;
# prints the number of lines and the number of bytes in them, line breaks
# left out.
lines = 0
chars = 0
with open("read_lines.data", encoding="utf-8") as f:
    for line in f:
        lines += 1
        chars += len(line) - 1
print(lines, chars)
