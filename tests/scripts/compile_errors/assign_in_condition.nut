// A condition cannot assign.
local a = 1
if (a = 2)
  println(a)
