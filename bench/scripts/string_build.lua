local n = tonumber(arg and arg[1]) or 100000

local parts = {}
for i = 0, n - 1 do
  parts[#parts + 1] = tostring(i * 7)
end
local joined = table.concat(parts, ",")
print(string.format("joined length = %d", #joined))

local fields, total = 0, 0
for f in string.gmatch(joined, "[^,]+") do
  fields = fields + 1
  total = total + tonumber(f)
end
print(string.format("fields = %d, sum = %d", fields, total))

local line = ""
for i = 0, math.floor(n / 20) - 1 do
  line = line .. "x" .. (i % 10)
end
print(string.format("concatenated length = %d, tail = %s", #line, line:sub(-8)))

local longest = ""
for i = 0, math.floor(n / 10) - 1 do
  local word = "w" .. i .. "-" .. (n - i)
  if #word > #longest then longest = word end
end
print("longest = " .. longest)
