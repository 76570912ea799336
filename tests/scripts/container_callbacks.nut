// Container methods calling back into scripts: the arguments each callback
// takes, results and accumulators that are counted objects, failures in the
// middle of a walk, and the references the calls leave behind.

let xs = [10, 20, 30, 40]
let seen = []
xs.map(function(v, i, a) {
  seen.append($"{v}@{i}/{a.len()}")
  return 0
})
println("map arguments: " + ", ".join(seen))

// A null thrown skips its element; the next results still follow in order.
let odd = xs.map(function(v) {
  if (v % 20 != 0)
    throw null
  return v / 10
})
println("map skipping: " + ", ".join(odd) + " (" + odd.len() + ")")
try {
  xs.map(function(v) {
    if (v == 30)
      throw "stop at 30"
    return v
  })
} catch (e) {
  println("map failing: " + e)
}

// The walk stops at the current length when the callback shortens the array.
let shrinking = [1, 2, 3, 4, 5]
let halves = shrinking.map(function(v) {
  if (v == 2)
    shrinking.resize(3)
  return v * 2
})
println("map shrinking: " + ", ".join(halves))

// Counted results and accumulators: tables built and replaced per step.
let rows = xs.map(@(v) {v})
println("map tables: " + ", ".join(rows.map(@(r) r.v)))
let chain = xs.reduce(@(acc, v) acc.extend([v]), [])
println("reduce array: " + ", ".join(chain))
let fresh = xs.reduce(@(acc, v) {sum = acc.sum + v, prev = acc}, {sum = 0, prev = null})
println("reduce tables: " + fresh.sum + " " + fresh.prev.sum + " " + fresh.prev.prev.sum)
println("reduce arguments: " + xs.reduce(@(acc, v, i, a) $"{acc}+{v}@{i}/{a.len()}", "s"))
try {
  xs.reduce(function(acc, v) {
    if (v == 30)
      throw "reduce stop"
    return acc + v
  }, 0)
} catch (e) {
  println("reduce failing: " + e)
}

// Native callbacks, callbacks with variable arguments and callbacks bound to
// an environment take the general route between the direct ones.
println("native callback: " + ", ".join([1, "a", 2.5].map(type)))
println("variable arguments: " + ", ".join(xs.map(@(v, ...) vargv.len())))
let scale = {k = 3}
println("bound environment: " + ", ".join(xs.map((@(v) v * this.k).bindenv(scale))))
println("filter mixed: " + ", ".join(xs.filter(@(v, i) i != 1).filter((@(v) v != this.k * 10).bindenv(scale))))

// Nothing passed to a callback is kept alive once the method returns.
local obj = {name = "held"}
let weak = obj.weakref()
local calls = [obj].map(@(v, i, a) v.name).len() + [obj].filter(@(v) true).len()
calls += [obj].reduce(@(acc, v) v, obj).len() + {a = obj}.map(@(v, k, t) k).len()
calls += [obj].each(@(v) v) == null ? 1 : 0
obj = null
println("released after the calls: " + (weak.ref() == null))

// One frame serves every call of a plain callback: each return empties it,
// closes the outers of its locals, and a return from inside a try block, a
// tail call or a failure ends it, after which the next call opens a new one.
let captured = xs.map(function(v) {
  local c = v + 1
  return @() c
})
println("outers closed per call: " + ", ".join(captured.map(@(f) f())))
local dropped = null
local releasedBetween = []
xs.each(function(v, i) {
  if (dropped != null)
    releasedBetween.append(dropped.ref() == null)
  local scratch = {v}
  dropped = scratch.weakref()
})
println("locals released between calls: " + ", ".join(releasedBetween))
let doubled = @(v) v * 2
println("tail call in a callback: " + ", ".join(xs.map(function(v) {
  if (v == 20)
    return doubled(v)
  return v
})))
println("return inside try: " + ", ".join(xs.map(function(v) {
  try {
    if (v == 30)
      return "t"
  } catch (e) {
    return "c"
  }
  return v
})))
println("nested: " + ", ".join(xs.map(@(v) [1, 2].map(@(w) v + w).reduce(@(a, b) a + b))))
println("found: " + xs.findindex(@(v) v > 15) + " " + xs.findvalue(@(v) v > 35) + " " + xs.findvalue(@(v) v > 99, "none"))
println("sortby then sort: " + ", ".join([3, 1, 2].sortby(@(v) -v)))
