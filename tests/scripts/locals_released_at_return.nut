// What a function's locals alone hold is released when it returns to a
// script caller, before the caller's next step: a weak reference to it is
// empty at once, however deep the local sat in the returned frame.
function deep() {
  local a = 0, b = 0, c = 0, d = 0, e = 0, f = 0
  local t = {}
  return t.weakref()
}
function nested() {
  let inner = deep()
  return inner.ref() == null
}
println(nested(), [1, 2].map(@(_) nested()).reduce(@(a, b) a && b))
