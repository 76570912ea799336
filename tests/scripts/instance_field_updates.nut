// Compound updates of instance fields: numbers are updated in place, every
// other combination goes the general way with its own result or error.

class Point {
  i = 7
  f = 1.5
  s = "a"
  t = null
  function m() { return 1 }
}

let p = Point()
p.i += 5
p.i -= 2
p.i *= 3
println("integer field: " + p.i)
p.f += 0.25
p.f -= 1.0
p.f *= 4.0
println("float field: " + p.f)
p.i += 0.5
println("integer field plus a float: " + p.i + " " + typeof p.i)
p.f = 2.5
p.f *= 2
println("float field times an integer: " + p.f + " " + typeof p.f)
p.i = 9223372036854775807
p.i += 1
println("integer field wraps: " + p.i)
p.i = 12
p.i /= 5
println("division goes the general way: " + p.i)
p.s += "b"
p.s += 1
println("string field: " + p.s)
local r = p.i += 4
println("the value of the update: " + r + ", field " + p.i)
try {
  p.t += 1
} catch (e) {
  println("null field: " + e)
}
try {
  p.m += 1
} catch (e) {
  println("method: " + e)
}
let q = freeze(Point())
try {
  q.i += 1
} catch (e) {
  println("frozen instance: " + e)
}
println("frozen field unchanged: " + q.i)
