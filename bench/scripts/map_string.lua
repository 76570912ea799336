local n = tonumber(arg and arg[1]) or 100000
local words = {}
for i = 0, n - 1 do
  words["key" .. (i % 5000) .. "_" .. (i % 7)] = i
end

local hits = 0
for i = 0, n - 1 do
  local key = "key" .. i .. "_" .. (i % 7)
  local v = words[key]
  if v ~= nil then
    hits = hits + 1
    words[key] = v + 1
  end
end

local size, longest, total = 0, 0, 0
for k, v in pairs(words) do
  size = size + 1
  if #k > longest then longest = #k end
  total = total + v
end
print(string.format("size = %d, hits = %d, longest = %d, total = %d", size, hits, longest, total))
