// Calling an element of an array: the element is the callee and the array
// is `this`, at any index in range; an index out of range raises.

let fs = [
  @(x) x + 1,
  function(x) { return this.len() * 100 + x },
  @(x) typeof x,
  null
]
fs[3] = fs
println(fs[0](41), fs[1](7), fs[2]("s"))
// A number index of another type, and one read from a variable.
local i = 1
println(fs[i](2), fs[1.0](3))
foreach (k in [-1, 4, 10]) {
  try
    fs[k](0)
  catch (e)
    println(e)
}
try
  fs[3](0)
catch (e)
  println(e)
// Read from a frozen array, the element and its `this` stay frozen.
let frozen = freeze([function() { this.append(1) }])
try
  frozen[0]()
catch (e)
  println(e)
