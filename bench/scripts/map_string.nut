let n = vargv.len() > 0 ? vargv[0].tointeger() : 100000
let words = {}
for (local i = 0; i < n; i++)
  words["key" + (i % 5000) + "_" + (i % 7)] <- i

local hits = 0
for (local i = 0; i < n; i++) {
  let key = "key" + i + "_" + (i % 7)
  if (key in words) {
    hits++
    words[key] += 1
  }
}

local longest = 0
local total = 0
foreach (k, v in words) {
  if (k.len() > longest)
    longest = k.len()
  total += v
}
println("size = " + words.len() + ", hits = " + hits + ", longest = " + longest + ", total = " + total)
