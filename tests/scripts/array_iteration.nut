// Stepping through arrays: what each step sees when the array changes under
// the loop, when it is frozen, and when it holds weak references.

let grown = [1, 2]
local seen = ""
foreach (i, v in grown) {
  if (i == 0)
    grown.append(3)
  seen += i + ":" + v + " "
}
println("appended while looping: " + seen)

let shrunk = [1, 2, 3, 4]
seen = ""
foreach (i, v in shrunk) {
  if (i == 1)
    shrunk.resize(2)
  seen += i + ":" + v + " "
}
println("shrunk while looping: " + seen)

local count = 0
foreach (v in [])
  count++
println("empty array: " + count + " steps")

let rows = [{name = "a"}, {name = "b"}, "c", 4]
seen = ""
foreach (v in rows)
  seen += (typeof v == "table" ? v.name : v) + " "
println("mixed values: " + seen)

let frozen = freeze([{n = 1}, {n = 2}])
foreach (v in frozen) {
  try {
    v.n = 10
  } catch (e) {
    println("frozen element: " + e)
  }
}
let open = [{n = 1}]
foreach (v in open)
  v.n = 10
println("open element changed: " + open[0].n)

let target = {name = "kept"}
let weak = [target.weakref(), 5]
seen = ""
foreach (v in weak)
  seen += typeof v + " "
println("weak references step as their objects: " + seen)

let nested = [[1, 2], [3], []]
local sum = 0
foreach (row in nested)
  foreach (x in row)
    sum += x
println("nested: " + sum)

seen = ""
foreach (i, v in [10, 20, 30, 40]) {
  if (v == 20)
    continue
  if (v == 40)
    break
  seen += i + " "
}
println("continue and break: " + seen)
