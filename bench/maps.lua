local m, n = {}, 0
for i = 1, 1000000 do m[i * 7 + 1] = i * 2; n = n + 1 end
local s = 0
for i = 1, 1000000 do s = s + m[i * 7 + 1] end
for i = 1, 1000000 do m[i * 7 + 1] = nil; n = n - 1 end
print(1000000 .. " " .. s .. " " .. n)
