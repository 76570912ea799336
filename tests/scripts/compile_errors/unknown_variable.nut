// Every name is resolved at compile time; there is no global fallback.
local known = 1
println(known + unknown)
