-- JSON: decode the generated json.data with dkjson (pure Lua, no LPeg);
-- with the argument "render" also encode it again. Prints the record
-- count and the sum of the ids.
local json = require("dkjson")
local f = assert(io.open("json.data", "rb"))
local text = f:read("a")
f:close()
local doc = assert(json.decode(text))
local sum = 0
for _, r in ipairs(doc) do sum = sum + r.id end
if arg[1] == "render" then
  local out = json.encode(doc)
  assert(#out > 0)
end
print(#doc .. " " .. sum)
