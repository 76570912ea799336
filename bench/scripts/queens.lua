-- N-queens by backtracking: one queen per row, the columns and diagonals
-- taken so far marked in boolean arrays, every solution counted.
local function filled(count, value)
  local t = {}
  for i = 0, count - 1 do
    t[i] = value
  end
  return t
end

local function count_solutions(n)
  local columns = filled(n, false)
  local rising = filled(2 * n, false)
  local falling = filled(2 * n, false)
  local function place(row)
    if row == n then
      return 1
    end
    local found = 0
    for column = 0, n - 1 do
      if not columns[column] and not rising[row + column] and not falling[row - column + n] then
        columns[column] = true
        rising[row + column] = true
        falling[row - column + n] = true
        found = found + place(row + 1)
        columns[column] = false
        rising[row + column] = false
        falling[row - column + n] = false
      end
    end
    return found
  end
  return place(0)
end

-- The first solution in column order, placed with a plain array of the
-- queens' columns and checked against every earlier row.
local function first_solution(n)
  local queens = filled(n, -1)
  local row = 0
  while row >= 0 and row < n do
    local column = queens[row] + 1
    while column < n do
      local safe = true
      for earlier = 0, row - 1 do
        local d = queens[earlier] - column
        if d == 0 or d == row - earlier or d == earlier - row then
          safe = false
          break
        end
      end
      if safe then
        break
      end
      column = column + 1
    end
    if column < n then
      queens[row] = column
      row = row + 1
    else
      queens[row] = -1
      row = row - 1
    end
  end
  return queens
end

local n = tonumber(arg and arg[1]) or 8
for size = n - 2, n do
  print("solutions of " .. size .. ": " .. count_solutions(size))
end
local queens = first_solution(n + 6)
local placed = {}
for i = 0, n + 5 do
  placed[#placed + 1] = " " .. queens[i]
end
print("first of " .. (n + 6) .. ":" .. table.concat(placed))
