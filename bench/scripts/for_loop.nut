let n = vargv.len() > 0 ? vargv[0].tointeger() : 100000
local total = 0
for (local i = 0; i < n; i++) {
  for (local j = 0; j < 100; j++)
    total += i + j
}
println("sum = " + total)
