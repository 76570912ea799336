local function make(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return {make(depth), make(depth)}
end

local function check(node)
  local left = node[1]
  if not left then return 1 end
  return 1 + check(left) + check(node[2])
end

local n = tonumber(arg and arg[1]) or 12
local min_depth = 4
local max_depth = math.max(min_depth + 2, n)
local stretch = max_depth + 1
print(string.format("stretch tree of depth %d\t check: %d", stretch, check(make(stretch))))

local long_lived = make(max_depth)
for depth = min_depth, max_depth, 2 do
  local iterations = math.floor(2 ^ (max_depth - depth + min_depth))
  local checks = 0
  for i = 1, iterations do
    checks = checks + check(make(depth))
  end
  print(string.format("%d\t trees of depth %d\t check: %d", iterations, depth, checks))
end
print(string.format("long lived tree of depth %d\t check: %d", max_depth, check(long_lived)))
