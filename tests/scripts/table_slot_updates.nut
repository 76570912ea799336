// Compound updates of table slots: numbers in an existing slot are updated
// in place, every other combination goes the general way with its own
// result or error.

let t = { i = 7, f = 1.5, s = "a", n = null }
t.i += 5
t.i *= 3
t.f -= 0.25
println("number slots: " + t.i + " " + t.f)
t.i += 0.5
println("integer slot plus a float: " + t.i + " " + typeof t.i)
t.s += 1
println("string slot: " + t.s)
local key = "f"
local r = t[key] *= 2
println("the value of the update: " + r + ", slot " + t.f)
local old = t.i++
println("steps: " + old + " " + t.i + " " + ++t.i)
try {
  t.n += 1
} catch (e) {
  println("null slot: " + e)
}
try {
  t.missing += 1
} catch (e) {
  println("missing slot: " + e)
}
let frozen = freeze({ i = 1 })
try {
  frozen.i += 1
} catch (e) {
  println("frozen table: " + e)
}
println("frozen slot unchanged: " + frozen.i)
let counted = { hits = 0 }
for (local k = 0; k < 1000; k++)
  counted.hits += k % 3
println("a slot summed in a loop: " + counted.hits)
