local function nsieve(m)
  local flags = {}
  for i = 0, m do
    flags[i] = true
  end
  local count = 0
  for i = 2, m do
    if flags[i] then
      for k = i + i, m, i do
        flags[k] = false
      end
      count = count + 1
    end
  end
  return count
end

local n = tonumber(arg and arg[1]) or 7
for i = 0, 2 do
  local m = math.floor(2 ^ (n - i)) * 10000
  print("Primes up to " .. m .. " " .. nsieve(m))
end
