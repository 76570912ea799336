// The peer VM of two_vms_and_a_thread.nut: answers a ping with its own copy
// changed, counts the native ticks and reports the count.
let eb = require("eventbus")

eb.subscribe("ping", function(p) {
  p.n = 99
  p.from <- "peer"
  eb.send_foreign("pong", p)
}, "velorn")

local count = 0
eb.subscribe("native.tick", @(_) count++, ["sender"])
eb.subscribe("native.done", @(_) eb.send_foreign("peer.count", {ticks = count}))

eb.send_foreign("peer.ready")
