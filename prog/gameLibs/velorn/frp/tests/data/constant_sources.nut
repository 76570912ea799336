// Observables a Computed reads as constants of its code: an imported one,
// read by the function itself or only by a function nested in it.
from "level.nut" import level, plain
let { Computed } = require("frp")

let direct = Computed(@() level.get() * 10)
let nested = Computed(function() {
  let read = @() level.get() + 1
  return read()
})
println("sources:", " ".join(direct.getSources().keys()), " ".join(nested.getSources().keys()))
level.set(2)
println("after set:", direct.get(), nested.get())
try {
  Computed(@() plain)
}
catch (e) {
  println("plain constant:", e)
}
