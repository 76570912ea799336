// 10,000 Watched values, each feeding one Computed with a subscriber; change
// moves 1% of them per turn.
let { Watched, Computed } = require("frp")
let sources = []
let derived = []
local sum = 0
for (local i = 0; i < 10000; i++) {
  let w = Watched(i)
  let c = Computed(@() w.get() * 2 + 1)
  c.subscribe(function(v) { sum += v })
  sources.append(w)
  derived.append(c)
}
return {
  function change(turn) {
    for (local i = 0; i < 100; i++) {
      let w = sources[(turn * 100 + i * 97) % 10000]
      w.set(w.get() + 1)
    }
  }
  function keep() { return derived.len() + sum }
}
