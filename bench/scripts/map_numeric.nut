let n = vargv.len() > 0 ? vargv[0].tointeger() : 200000
let numbers = {}
for (local i = 0; i < n; i++)
  numbers[i * 3] <- i

local hits = 0
local total = 0
for (local k = 0; k < 3 * n; k++) {
  if (k in numbers) {
    hits++
    total += numbers[k]
  }
}

for (local i = 0; i < n; i += 2)
  numbers.$rawdelete(i * 3)

for (local i = 1; i < n; i += 2)
  numbers[i * 3] += 1

local rest = 0
foreach (v in numbers)
  rest += v
println("hits = " + hits + ", total = " + total + ", size = " + numbers.len() + ", rest = " + rest)
