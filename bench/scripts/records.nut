let n = vargv.len() > 0 ? vargv[0].tointeger() : 100000
let names = ["ada", "bob", "cyd", "dee", "eve", "fay", "gus", "hal"]
let records = []
for (local i = 0; i < n; i++)
  records.append({ id = i, name = names[i % names.len()], score = (i * 7919) % 1000, tags = [] })

local rounds = 0
local total = 0
for (local r = 0; r < 10; r++) {
  foreach (rec in records) {
    if (rec.score > 500) {
      total += rec.score
      rec.score -= 500
    } else
      rec.score += 3
  }
  rounds++
}
let counts = {}
foreach (rec in records)
  counts[rec.name] <- (counts?[rec.name] ?? 0) + rec.score
local sum = 0
foreach (name in names)
  sum += counts[name]
println("rounds = " + rounds + ", total = " + total + ", sum = " + sum)
