// Observables: a diamond of Computed values recomputes each node once per
// update; deferred changes wait for update_deferred and run each subscriber
// once with the last value; immediate ones run before set returns; unused
// Computed values are recomputed only when read; equal results stop the
// propagation.
let { Watched, Computed, update_deferred, FRP_INITIAL, gather_graph_stats } = require("frp")

let log = []
let calls = {}
function count(name) {
  calls[name] <- (calls?[name] ?? 0) + 1
}

// Diamond: top feeds left and right, both feed bottom.
let top = Watched(1)
let left = Computed(function() { count("left"); return top.get() * 2 })
let right = Computed(function() { count("right"); return top.get() + 100 })
let bottom = Computed(function() { count("bottom"); return left.get() + right.get() })
bottom.subscribe(@(v) log.append($"bottom={v}"))
calls.clear()

top.set(2)
top.set(3)
println("before update:", log.len(), "deferred:", gather_graph_stats().deferredQueueSize)
update_deferred()
println("after update:", " ".join(log), "left", calls.left, "right", calls.right, "bottom", calls.bottom)
log.clear()
calls.clear()
update_deferred()
println("idle update runs nothing:", log.len(), calls.len())

// The same value again does not trigger.
top.set(3)
update_deferred()
println("same value:", log.len(), calls.len())

// trigger bumps the version: dependents are recomputed, but an equal result
// stops the propagation before bottom's subscriber.
top.trigger()
update_deferred()
println("trigger:", "left", calls?.left, "bottom", calls?.bottom, "subscriber calls", log.len())
calls.clear()

// Immediate: subscribers run before set returns.
let imm = Watched(0)
imm.immediate = true
let immLog = []
imm.subscribe(@(v) immLog.append(v))
imm.set(5)
println("immediate:", imm.immediate, " ".join(immLog.map(@(v) v.tostring())))

// An immediate Computed makes its sources immediate.
let src = Watched(1)
let dbl = Computed(@() src.get() * 2)
dbl.subscribe(@(v) immLog.append($"dbl={v}"))
dbl.setImmediate(true)
src.set(4)
println("immediate computed:", immLog.top(), "used", dbl.used)

// Unused Computed: not recomputed by update_deferred, recomputed on read.
let base = Watched(10)
let lazy = Computed(function() { count("lazy"); return base.get() + 1 })
base.set(20)
update_deferred()
println("unused after update:", calls?.lazy, "read:", lazy.get(), calls?.lazy, "used", lazy.used)

// The previous value: FRP_INITIAL first, then the last result.
let n = Watched(1)
let acc = Computed(function(prev) { return prev == FRP_INITIAL ? n.get() : prev + n.get() })
acc.subscribe(@(_) null)
n.set(2)
update_deferred()
n.set(3)
update_deferred()
println("accumulated:", acc.get())

// A subscriber that changes a deferred Watched: its subscribers run in the
// next update, not in the same one.
let a = Watched(0)
let b = Watched(0)
let order = []
a.subscribe(function(v) { order.append($"a{v}"); b.set(v * 10) })
b.subscribe(@(v) order.append($"b{v}"))
a.set(1)
update_deferred()
println("turn 1:", " ".join(order))
update_deferred()
println("turn 2:", " ".join(order))

// A subscriber that sets an immediate Watched: that Watched's subscribers
// run after the current batch, in the same update.
let c = Watched(0)
let d = Watched(0)
d.immediate = true
order.clear()
c.subscribe(function(v) { d.set(v + 1); order.append($"c{v}") })
d.subscribe(@(v) order.append($"d{v}"))
c.set(1)
update_deferred()
println("nested immediate:", " ".join(order))

// Unchecked subscribers run before checked ones.
let e = Watched(0)
order.clear()
e.subscribe(@(_) order.append("checked"))
e.subscribe_with_nasty_disregard_of_frp_update(@(_) order.append("unchecked"))
e.set(1)
update_deferred()
println("order:", " ".join(order))

// Sources are found among free variables, named by them, in discovery order.
let pair = Computed(@() top.get() + left.get())
let names = pair.getSources().keys().sort()
println("sources:", " ".join(names), pair.getSources().top, pair.getSources().left)
