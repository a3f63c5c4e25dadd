-- JSON: decode the generated json.data with dkjson (pure Lua, no LPeg);
-- with the argument "render" also encode it again and print, on a second
-- line, the milliseconds of CPU time the decode and the encode took
-- (os.clock: plain Lua has no finer wall clock). The first line is the
-- record count and the sum of the ids.
local json = require("dkjson")
local f = assert(io.open("json.data", "rb"))
local text = f:read("a")
f:close()
local t0 = os.clock()
local doc = assert(json.decode(text))
local parse = (os.clock() - t0) * 1000
local sum = 0
for _, r in ipairs(doc) do sum = sum + r.id end
print(#doc .. " " .. sum)
if arg[1] == "render" then
  t0 = os.clock()
  local out = json.encode(doc)
  local render = (os.clock() - t0) * 1000
  assert(#out > 0)
  print(string.format("%.1f %.1f", parse, render))
end
