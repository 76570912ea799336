// Methods of arrays and strings called by name: found in their type classes,
// with a frozen receiver still frozen inside the method, and a missing name
// an error.
let a = freeze([3, 1, 2])
println(a.len(), "abc".len(), "abc".toupper(), [1, 2].map(@(x) x * 2)[1], a.reduce(@(s, x) s + x))
try
  a.append(4)
catch (e)
  println(e)
try
  [].nosuch()
catch (e)
  println(e)
try
  "s".nosuch()
catch (e)
  println(e)
