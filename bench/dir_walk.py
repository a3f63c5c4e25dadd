# Walks dir_walk.tree (420 folders, 20,000 files, written by gen_io.py);
# prints the number of folders, of files and of bytes in the files' names.
import os

dirs = files = chars = 0
for _, ds, fs in os.walk("dir_walk.tree"):
    dirs += len(ds)
    files += len(fs)
    chars += sum(len(f) for f in fs)
print(dirs, files, chars)
