// A chain of Computed values far longer than the C stack could follow:
// reading its end after its source changed, subscribing to it, making it
// immediate and back, unsubscribing, releasing it and leaving another one
// for the host's shutdown all walk the chain without recursion.
let { Watched, Computed, update_deferred } = require("frp")

function chain(source, length) {
  local last = source
  for (local i = 0; i < length; i++) {
    let prev = last
    last = Computed(@() prev.get() + 1)
  }
  return last
}

let source = Watched(0)
local tail = chain(source, 150000)
source.set(1)
println("read after a change:", tail.get())

let seen = []
let onChange = @(v) seen.append(v)
tail.subscribe(onChange)
source.set(2)
update_deferred()
println("subscriber saw:", ", ".join(seen))

tail.setImmediate(true)
source.set(3)
println("immediate:", ", ".join(seen))
tail.setImmediate(false)
tail.unsubscribe(onChange)
source.set(4)
update_deferred()
println("after unsubscribing:", ", ".join(seen), "then read:", tail.get())

tail = null
source.set(5)
update_deferred()
println("released")

let kept = Watched(0)
::keptTail <- chain(kept, 150000)
::keptTail.subscribe(@(_) null)
kept.set(1)
update_deferred()
println("kept for the shutdown:", ::keptTail.get())
