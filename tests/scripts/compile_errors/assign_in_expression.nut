// An assignment is a statement, not a value.
local a = 1
local b = 2
a = b = 3
println(a)
