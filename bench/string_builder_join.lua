-- Twin of string_builder_join.wxl: 1,000,000 short strings, table.concat.
local t = {}
for i = 1, 1000000 do t[#t + 1] = "abc," end
print(#table.concat(t))
