local t = {}
for i = 1, 1000000 do t[#t + 1] = (i * 7919) % 1000003 end
table.sort(t)
local top = table.remove(t)
local s = 0
for _ = 1, 999999 do s = s + table.remove(t) end
local o = {a = 0}
for _ = 1, 1000000 do o.a = o.a + 1 end
print(top .. " " .. s .. " " .. o.a)
