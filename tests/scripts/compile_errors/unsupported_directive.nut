// Only the known directives exist.
#nosuch
println(1)
