local function make_adder(k)
  return function(x) return x + k end
end

local function make_counter()
  local count = 0
  return function()
    count = count + 1
    return count
  end
end

local function compose(f, g)
  return function(x) return f(g(x)) end
end

local function map(t, f)
  local r = {}
  for i = 1, #t do r[i] = f(t[i]) end
  return r
end

local function filter(t, f)
  local r = {}
  for i = 1, #t do
    local v = t[i]
    if f(v) then r[#r + 1] = v end
  end
  return r
end

local function reduce(t, f, acc)
  for i = 1, #t do acc = f(acc, t[i]) end
  return acc
end

local n = tonumber(arg and arg[1]) or 200000

local adders = {}
for k = 0, 9 do adders[k + 1] = make_adder(k) end
local total = 0
for i = 0, n - 1 do
  total = total + adders[i % 10 + 1](i)
end
print(string.format("adders: %d", total))

local counter = make_counter()
for i = 1, n do counter() end
print(string.format("counter: %d", counter()))

local inc3 = compose(make_adder(1), make_adder(2))
local acc = 0
for i = 1, n do acc = inc3(acc) % 997 end
print(string.format("composed: %d", acc))

local xs = {}
for i = 0, 99 do xs[i + 1] = i end
local folded = 0
for r = 0, math.floor(n / 100) - 1 do
  local doubled = map(xs, function(x) return x * 2 + r end)
  local odd = filter(doubled, function(x) return x % 3 == 0 end)
  folded = folded + reduce(odd, function(a, b) return a + b end, 0)
end
print(string.format("map/filter/reduce: %d", folded))
