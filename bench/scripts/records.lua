local n = tonumber(arg and arg[1]) or 100000
local names = {"ada", "bob", "cyd", "dee", "eve", "fay", "gus", "hal"}
local records = {}
for i = 0, n - 1 do
  records[#records + 1] = {id = i, name = names[i % #names + 1], score = (i * 7919) % 1000, tags = {}}
end

local rounds, total = 0, 0
for _ = 1, 10 do
  for _, rec in ipairs(records) do
    if rec.score > 500 then
      total = total + rec.score
      rec.score = rec.score - 500
    else
      rec.score = rec.score + 3
    end
  end
  rounds = rounds + 1
end
local counts = {}
for _, rec in ipairs(records) do
  counts[rec.name] = (counts[rec.name] or 0) + rec.score
end
local sum = 0
for _, name in ipairs(names) do
  sum = sum + counts[name]
end
print(string.format("rounds = %d, total = %d, sum = %d", rounds, total, sum))
