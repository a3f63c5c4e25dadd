local function lp()
  local sum, n = 0, 0
  while n < 10000000 do sum = sum + (3 * n) % 7; n = n + 1 end
  return sum
end
print(lp())
