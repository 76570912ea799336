// A function's own name is bound inside that function only: a closure nested
// in it is another function, and the declaration's binding begins after the
// function, so the closure finds no such name.
function countdown(n) {
  return @() n > 0 ? countdown(n - 1) : 0
}
