// Observables: the script ends with live Watched and Computed values,
// subscribers, pending deferred triggers and queued changes; the host's
// shutdown releases them all before the VM closes.
let { Watched, Computed, gather_graph_stats } = require("frp")

let nodes = []
for (local i = 0; i < 50; i++) {
  let w = Watched({ i })
  let c = Computed(@() w.get().i * 2)
  c.subscribe(@(v) println("never runs", v))
  w.subscribe(@(_) nodes.append(w)) // a subscriber that keeps its node alive
  nodes.append(w, c)
}
nodes[0].set({ i = 99 })
let s = gather_graph_stats()
println("watched", s.watchedTotal, "computed", s.computedTotal, "subscribers", s.totalSubscribers, "queued", s.deferredQueueSize)
