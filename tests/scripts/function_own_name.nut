// Where a function's own name reaches: inside the function itself, and into
// nested closures only through a binding they can capture.
function fact(n) {
  return n <= 1 ? 1 : n * fact(n - 1)
}
function later(n) {
  let self = later
  return @() n > 0 ? self(n - 1)() : "done"
}
let step
step = function(n) {
  return @() n > 0 ? step(n - 1)() : "stepped"
}
println(fact(5), later(3)(), step(2)())
