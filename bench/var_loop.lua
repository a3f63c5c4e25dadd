-- A global read and stored 1,000,000 times.
counter = 0
local function lp()
  for _ = 1, 1000000 do counter = counter + 1 end
  return counter
end
print(lp())
