-- Reads read_lines.data (about 100 MB, written by gen_io.py) line by line;
-- prints the number of lines and the number of bytes in them, line breaks
-- left out.
local lines, chars = 0, 0
for line in io.lines("read_lines.data") do
  lines = lines + 1
  chars = chars + #line
end
print(lines .. " " .. chars)
