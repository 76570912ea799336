-- Integer matrix product: rows of arrays, each element of the
-- product summed in place while the inner loop walks down a column.
local function make_matrix(n, seed)
  local m = {}
  for i = 0, n - 1 do
    local row = {}
    for j = 0, n - 1 do
      row[j] = (i * seed + j * 7 + 3) % 19 - 9
    end
    m[i] = row
  end
  return m
end

local function multiply(a, b, n)
  local c = {}
  for i = 0, n - 1 do
    local ci = {}
    for j = 0, n - 1 do
      ci[j] = 0
    end
    c[i] = ci
    for j = 0, n - 1 do
      for k = 0, n - 1 do
        c[i][j] = c[i][j] + a[i][k] * b[k][j]
      end
    end
  end
  return c
end

local n = tonumber(arg and arg[1]) or 100
local c = multiply(make_matrix(n, 5), make_matrix(n, 11), n)
local total = 0
local weighted = 0
for i = 0, n - 1 do
  for j = 0, n - 1 do
    total = total + c[i][j]
    weighted = (weighted * 31 + c[i][j] + 1000003) % 1000003
  end
end
local mid = math.floor(n / 2)
print("sum " .. total)
print("hash " .. weighted)
print("middle " .. c[mid][mid])
