local s = 0
for n = 0, 9999999 do s = s + (3 * n) % 7 end
print(s)
