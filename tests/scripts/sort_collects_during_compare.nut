// While a sort runs, the elements it moves stay visible to the collector:
// a comparison that empties the array and collects garbage does not tear
// down the tables the sort still holds, in sort and in sortby's keys.
let {collectgarbage} = require("debug")

function cyclic(k) {
  let t = {k}
  t.self <- t
  return t
}

let a = [3, 1, 2, 5, 4].map(cyclic)
local first = true
a.sort(function(x, y) {
  if (first) {
    first = false
    for (local i = 0; i < a.len(); i++)
      a[i] = 0
    collectgarbage()
  }
  return x.k <=> y.k
})
println("sort:", ", ".join(a.map(@(t) t.self.k)))

local collected = false
class Key {
  k = 0
  self = null
  constructor(k) {
    this.k = k
    this.self = this
  }
  function _cmp(other) {
    if (!collected) {
      collected = true
      collectgarbage()
    }
    return this.self.k <=> other.self.k
  }
}
let b = [3, 1, 2, 5, 4].map(@(k) {k})
b.sortby(@(v) Key(v.k))
println("sortby:", ", ".join(b.map(@(t) t.k)))
