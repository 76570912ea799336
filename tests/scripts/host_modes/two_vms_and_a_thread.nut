// Run with --peer two_vms_peer.nut --native-sender 50. This VM ("velorn")
// and the peer exchange events through the bus, a native thread sends
// ticks, and each tick feeds a Watched/Computed graph whose deferred update
// is checked in the tick's own turn.
let eb = require("eventbus")
let { Watched, Computed, update_deferred } = require("frp")

let ticks = Watched(0)
let sum = Watched(0)
let summary = Computed(@() $"{ticks.get()} ticks, sum {sum.get()}")
let seen = []
summary.subscribe(@(v) seen.append(v))

local expected = 0
local outOfOrder = 0
local deferredBroken = 0
eb.subscribe("native.tick", function(p) {
  if (p.i != expected)
    outOfOrder++
  expected = p.i + 1
  let before = seen.len()
  ticks.set(ticks.get() + 1)
  sum.set(sum.get() + p.i)
  // Deferred: nothing before update_deferred, then one update for both
  // changed sources.
  if (seen.len() != before)
    deferredBroken++
  update_deferred()
  if (seen.len() != before + 1 || seen.top() != $"{p.i + 1} ticks, sum {sum.get()}")
    deferredBroken++
}, "sender")

eb.subscribe("native.done", function(_) {
  println("native ticks:", ticks.get(), "out of order:", outOfOrder)
  println("graph updates:", seen.len(), "last:", summary.get(), "broken turns:", deferredBroken)
})

let sent = {n = 1, list = [1, 2, "three"]}
eb.subscribe("pong", function(p) {
  println("pong from", p.from, "n =", p.n, "list =", ", ".join(p.list.map(@(e) e.tostring())))
  println("sender's table kept n =", sent.n)
}, "peer")
eb.subscribe("peer.count", @(p) println("peer counted", p.ticks, "ticks"), "peer")

// The peer runs after this script: it says when it listens.
println("peer listens for ping:", eb.has_foreign_listeners("ping"))
eb.subscribe("peer.ready", function(_) {
  println("peer listens for ping:", eb.has_foreign_listeners("ping"))
  eb.send_foreign("ping", sent)
}, "peer")
