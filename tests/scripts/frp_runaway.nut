// Observables: subscribers that keep triggering new immediate changes within
// one outermost trigger are stopped by the nesting limit; the graph stays
// usable and the next change runs normally.
let { Watched, update_deferred } = require("frp")

local calls = 0
let chain = []
function step(v) {
  calls++
  let next = Watched(0)
  next.immediate = true
  next.subscribe(step)
  chain.append(next)
  next.set(v + 1)
}
let first = Watched(0)
first.immediate = true
first.subscribe(step)
first.set(1)
println("stopped after", calls, "calls")

let later = Watched(0)
let seen = []
later.subscribe(@(v) seen.append(v))
later.set(7)
update_deferred()
println("next change:", " ".join(seen.map(@(s) s.tostring())))
