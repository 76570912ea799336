// Destructuring of tables and arrays in declarations, foreach loops and
// parameters, with defaults for missing keys.

let point = {x = 3, y = 4, label = "p"}
let {x, y} = point
println("table: " + x + " " + y)

let [first, second, third = "default"] = [10, 20]
println("array with default: " + first + " " + second + " " + third)

let {label, missing = "fallback"} = point
println("default for a missing key: " + label + " " + missing)

let [a b] = ["no", "comma"]
println("names without commas: " + a + " " + b)

let pairs = [{k = "one", v = 1}, {k = "two", v = 2}]
local joined = ""
foreach ({k, v} in pairs)
  joined += k + "=" + v + " "
println("foreach over tables: " + joined)

local indexed = ""
foreach (i, [left, right] in [[1, 2], [3, 4]])
  indexed += i + ":" + (left * right) + " "
println("foreach with index: " + indexed)

function area({w, h = 1}) {
  return w * h
}
function swap([p, q]) {
  return [q, p]
}
let [p, q] = swap(["a", "b"])
println("parameters: " + area({w = 5, h = 2}) + " " + area({w = 7}) + " " + p + q)

function stats(values) {
  local min = values[0]
  local max = values[0]
  foreach (v in values) {
    if (v < min)
      min = v
    if (v > max)
      max = v
  }
  return {min, max}
}
let {min, max} = stats([4, 9, 1, 7])
println("shorthand table and result: " + min + " " + max)

try {
  let {absent} = point
  println(absent)
}
catch (e) {
  println("missing key without default: " + e)
}
