local function a(i, j)
  local ij = i + j
  return 1.0 / (ij * (ij + 1) / 2 + i + 1)
end

local function times_a(u, n)
  local v = {}
  for i = 0, n - 1 do
    local s = 0.0
    for j = 0, n - 1 do
      s = s + a(i, j) * u[j + 1]
    end
    v[i + 1] = s
  end
  return v
end

local function times_at(u, n)
  local v = {}
  for i = 0, n - 1 do
    local s = 0.0
    for j = 0, n - 1 do
      s = s + a(j, i) * u[j + 1]
    end
    v[i + 1] = s
  end
  return v
end

local function times_ata(u, n)
  return times_at(times_a(u, n), n)
end

local n = tonumber(arg and arg[1]) or 100
local u = {}
for i = 1, n do u[i] = 1.0 end
local v
for i = 1, 10 do
  v = times_ata(u, n)
  u = times_ata(v, n)
end
local vbv, vv = 0.0, 0.0
for i = 1, n do
  vbv = vbv + u[i] * v[i]
  vv = vv + v[i] * v[i]
end
print(string.format("%g", math.sqrt(vbv / vv)))
