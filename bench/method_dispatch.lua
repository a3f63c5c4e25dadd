local Tally = {}
Tally.__index = Tally
function Tally.new() return setmetatable({n = 0}, Tally) end
function Tally:inc() self.n = self.n + 1 end
local c = Tally.new()
for _ = 1, 1000000 do c:inc() end
print(c.n)
