let n = vargv.len() > 0 ? vargv[0].tointeger() : 100000

let parts = []
for (local i = 0; i < n; i++)
  parts.append((i * 7).tostring())
let joined = ",".join(parts)
println("joined length = " + joined.len())

let fields = joined.split(",")
local total = 0
foreach (f in fields)
  total += f.tointeger()
println("fields = " + fields.len() + ", sum = " + total)

local line = ""
for (local i = 0; i < n / 20; i++)
  line += "x" + (i % 10)
println("concatenated length = " + line.len() + ", tail = " + line.slice(-8))

local longest = ""
for (local i = 0; i < n / 10; i++) {
  let word = "w" + i + "-" + (n - i)
  if (word.len() > longest.len())
    longest = word
}
println("longest = " + longest)
