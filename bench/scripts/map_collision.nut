// Integer keys that share their low 16 bits: a table hash that keeps only
// low bits (or folds the high ones onto them plainly) chains them all at a
// few nodes and turns every operation into a walk of the whole chain.
let n = vargv.len() > 0 ? vargv[0].tointeger() : 40000
let stride = 65536
let half = 32768
let numbers = {}
for (local i = 0; i < n; i++)
  numbers[i * stride] <- i

local hits = 0
local total = 0
for (local k = 0; k < 2 * n; k++) {
  let key = k * half
  if (key in numbers) {
    hits++
    total += numbers[key]
  }
}

for (local i = 0; i < n; i += 2)
  numbers.$rawdelete(i * stride)

for (local i = 1; i < n; i += 2)
  numbers[i * stride] += 1

local rest = 0
foreach (v in numbers)
  rest += v
println("hits = " + hits + ", total = " + total + ", size = " + numbers.len() + ", rest = " + rest)
