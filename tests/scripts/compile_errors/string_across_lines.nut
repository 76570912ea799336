// A string must end on its line.
println("no end)
