-- Integer keys that share their low 16 bits (see map_collision.nut).
local n = tonumber(arg and arg[1]) or 40000
local stride = 65536
local half = 32768
local map = {}
for i = 0, n - 1 do
  map[i * stride] = i
end

local hits, total = 0, 0
for k = 0, 2 * n - 1 do
  local v = map[k * half]
  if v ~= nil then
    hits = hits + 1
    total = total + v
  end
end

for i = 0, n - 1, 2 do
  map[i * stride] = nil
end

for i = 1, n - 1, 2 do
  map[i * stride] = map[i * stride] + 1
end

local size, rest = 0, 0
for _, v in pairs(map) do
  size = size + 1
  rest = rest + v
end
print(string.format("hits = %d, total = %d, size = %d, rest = %d", hits, total, size, rest))
