local s, n = 0, 0
while n < 10000000 do s = s + (3 * n) % 7; n = n + 1 end
print(s)
