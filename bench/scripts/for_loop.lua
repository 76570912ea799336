local n = tonumber(arg and arg[1]) or 100000
local total = 0
for i = 0, n - 1 do
  for j = 0, 99 do
    total = total + i + j
  end
end
print(string.format("sum = %d", total))
