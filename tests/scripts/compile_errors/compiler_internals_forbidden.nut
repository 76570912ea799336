// Code blocks are compiler internals, refused unless a directive allows them.
local v = $${ return 1 }
println(v)
