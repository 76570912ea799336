// Observables: the errors scripts see for bad use, a throwing subscriber
// that does not stop the others, and a Computed that reads itself.
let { Watched, Computed, update_deferred, register_stub_observable_class } = require("frp")

function attempt(f) {
  try {
    return f()
  }
  catch (e) {
    return "error: " + e
  }
}

let w = Watched(1)
let table = [
  ["too many", @() Watched(1, 2)],
  ["set callback", @() w.set(@() 1)],
  ["modify arity", @() w.modify(@() 1)],
  ["mutate number", @() w.mutate(@(v) v)],
  ["no source", @() Computed(@() 1)],
  ["not a closure", @() Computed(1)],
  ["arity", @() Computed(@(a, b) 1)],
  ["computed set", @() Computed(@() w.get()).set(1)],
  ["computed trigger", @() Computed(@() w.get()).trigger()],
  ["clone", @() clone w],
  ["clone computed", @() clone Computed(@() w.get())],
  ["subscriber arity", @() w.subscribe(@(a, b) null)],
  ["first eval fails", @() Computed(@() w.get() + null)],
]
foreach (c in table)
  println(c[0], "->", attempt(c[1]))

println("typeof:", typeof w, typeof Computed(@() w.get()))
println("unsubscribe unknown:", type(w.unsubscribe(@(_) null)))

// A stub observable class satisfies the source rule without sources.
class Stub {}
register_stub_observable_class(Stub)
let stub = Stub()
let fromStub = Computed(@() stub)
println("stub sources:", fromStub.getSources().len())

// Same closure subscribed twice keeps one entry.
let h = @(_) null
w.subscribe(h).subscribe(h)
println("listeners:", w.dbgGetListeners().subscribers.len())

// A throwing subscriber: the others still run and the graph stays usable.
let seen = []
let x = Watched(0)
x.subscribe(@(v) seen.append($"first{v}"))
x.subscribe(function(v) { throw $"bad{v}" })
x.subscribe(@(v) seen.append($"third{v}"))
x.set(1)
update_deferred()
x.set(2)
update_deferred()
println("after throwing subscriber:", " ".join(seen))

// Mutual reads between Computed values through get: reported, not recursed.
let trigger = Watched(0)
local p = null
let q = Computed(@() trigger.get() + (p?.get() ?? 0))
p = Computed(@() trigger.get() + q.get())
p.subscribe(@(_) null)
trigger.set(1)
update_deferred()
println("cycle survived:", p.get() != null)

// A Computed that reads itself through get: reported, keeps its value.
local me = null
let selfReader = Computed(@() trigger.get() + (me?.get() ?? 0))
me = selfReader
selfReader.subscribe(@(_) null)
trigger.set(2)
update_deferred()
println("self read:", selfReader.get())

// Mutate on a table triggers even without a change.
let t = Watched({})
let mutations = []
t.subscribe(@(v) mutations.append(v.len()))
t.mutate(@(v) v.k <- 1)
t.mutate(@(_) null)
update_deferred()
println("mutate:", " ".join(mutations.map(@(m) m.tostring())))

// White list: a listed function may set, another may not.
let guarded = Watched(0)
let allowed = function() { guarded.set(1) }
guarded.whiteListMutatorClosure(allowed)
allowed()
println("white list:", guarded.get(), attempt(@() guarded.set(2)))
