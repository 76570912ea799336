// Compound updates of array elements: numbers at an integer index in range
// are updated in place, every other combination goes the general way with
// its own result or error.

let a = [7, 1.5, "a", null, 0]
a[0] += 5
a[0] -= 2
a[0] *= 3
println("integer element: " + a[0])
a[1] += 0.25
a[1] -= 1.0
a[1] *= 4.0
println("float element: " + a[1])
a[0] += 0.5
println("integer element plus a float: " + a[0] + " " + typeof a[0])
a[1] = 2.5
a[1] *= 2
println("float element times an integer: " + a[1] + " " + typeof a[1])
a[4] = 9223372036854775807
a[4] += 1
println("integer element wraps: " + a[4])
a[4] = 12
a[4] /= 5
println("division goes the general way: " + a[4])
a[4] %= 2
println("so does the remainder: " + a[4])
a[2] += "b"
a[2] += 1
println("string element: " + a[2])
local i = 4
local r = a[i] += 4
println("the value of the update: " + r + ", element " + a[i])
a[1.0] += 1
println("a float index: " + a[1])
local products = [1, 2, 3]
for (local k = 0; k < products.len(); k++)
  products[k] *= products[k] + 1
println("each element times the next number: " + products[0] + " " + products[1] + " " + products[2])
try {
  a[3] += 1
} catch (e) {
  println("null element: " + e)
}
foreach (index in [5, -1, 2147483648]) {
  try {
    a[index] += 1
  } catch (e) {
    println("index " + index + ": " + e)
  }
}
try {
  a["x"] += 1
} catch (e) {
  println("string index: " + e)
}
let target = [1]
let weak = [target.weakref()]
try {
  weak[0] += 1
} catch (e) {
  println("weak element: " + e)
}
let frozen = freeze([1, 2])
try {
  frozen[0] += 1
} catch (e) {
  println("frozen array: " + e)
}
println("frozen element unchanged: " + frozen[0])

// Steps of an element by one: the old value or the new one, and the
// element stepped either way.
let steps = [10, 2.5, "s"]
local old = steps[0]++
local now = ++steps[0]
println("integer steps: " + old + " " + now + " " + steps[0])
old = steps[1]++
println("float step: " + old + " " + steps[1])
steps[2]++
println("string step: " + steps[2])
try {
  frozen[1]++
} catch (e) {
  println("frozen step: " + e)
}
println("frozen element unchanged: " + frozen[1])
