local Toggle = {}
Toggle.__index = Toggle

function Toggle.new(state)
  return setmetatable({state = state}, Toggle)
end

function Toggle:value()
  return self.state
end

function Toggle:activate()
  self.state = not self.state
  return self
end

local NthToggle = setmetatable({}, {__index = Toggle})
NthToggle.__index = NthToggle

function NthToggle.new(state, count_max)
  local t = Toggle.new(state)
  t.count_max = count_max
  t.counter = 0
  return setmetatable(t, NthToggle)
end

function NthToggle:activate()
  self.counter = self.counter + 1
  if self.counter >= self.count_max then
    self.state = not self.state
    self.counter = 0
  end
  return self
end

local n = tonumber(arg and arg[1]) or 1000000
local toggle = Toggle.new(true)
local val = true
for i = 1, n do
  val = toggle:activate():value()
end
print("toggle: " .. tostring(val))

local ntoggle = NthToggle.new(true, 3)
local flips = 0
for i = 1, n do
  if ntoggle:activate():value() then
    flips = flips + 1
  end
end
print("nth toggle: " .. tostring(ntoggle:value()) .. " " .. flips)
