// Names that a 'local' pattern declares are assignable like any local; only
// 'let' patterns, parameters and foreach patterns make bindings.
let point = {x = 3, y = 4}
local {x, y} = point
x = x * 10
local [first, second] = [1, 2]
second++
println(x + " " + y + " " + first + " " + second)
