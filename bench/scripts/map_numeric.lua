local n = tonumber(arg and arg[1]) or 200000
local map = {}
for i = 0, n - 1 do
  map[i * 3] = i
end

local hits, total = 0, 0
for k = 0, 3 * n - 1 do
  local v = map[k]
  if v ~= nil then
    hits = hits + 1
    total = total + v
  end
end

for i = 0, n - 1, 2 do
  map[i * 3] = nil
end

for i = 1, n - 1, 2 do
  map[i * 3] = map[i * 3] + 1
end

local size, rest = 0, 0
for _, v in pairs(map) do
  size = size + 1
  rest = rest + v
end
print(string.format("hits = %d, total = %d, size = %d, rest = %d", hits, total, size, rest))
