// The array methods that take an index or a size read a float truncated
// toward zero, and refuse NaN as element access refuses it, instead of
// reading it as 0.

let nan = "nan".tofloat()
let calls = [
  ["remove", @(a, i) a.remove(i)],
  ["insert", @(a, i) a.insert(i, "new")],
  ["swap", @(a, i) a.swap(i, 0)],
  ["resize", @(a, i) a.resize(i)],
  ["hasindex", @(a, i) a.hasindex(i)],
  ["slice", @(a, i) a.slice(i)],
  ["get", @(a, i) a[i]],
]
foreach (index in [1.9, -1.5, nan]) {
  foreach (c in calls) {
    let a = [10, 20, 30]
    local result
    try
      result = c[1](a, index)
    catch (e)
      result = e
    if (typeof result == "array")
      result = "[" + ", ".join(result) + "]"
    println(index, c[0], result, "->", ", ".join(a))
  }
}
let {Array} = require("types")
println(Array(2.5).len())
try
  Array(nan)
catch (e)
  println(e)
