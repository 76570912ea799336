function makeAdder(k) {
  return @(x) x + k
}

function makeCounter() {
  local count = 0
  return function() {
    count++
    return count
  }
}

function compose(f, g) {
  return @(x) f(g(x))
}

let n = vargv.len() > 0 ? vargv[0].tointeger() : 200000

let adders = []
for (local k = 0; k < 10; k++)
  adders.append(makeAdder(k))
local total = 0
for (local i = 0; i < n; i++)
  total += adders[i % 10](i)
println("adders: " + total)

let counter = makeCounter()
for (local i = 0; i < n; i++)
  counter()
println("counter: " + counter())

let inc3 = compose(makeAdder(1), makeAdder(2))
local acc = 0
for (local i = 0; i < n; i++)
  acc = inc3(acc) % 997
println("composed: " + acc)

let xs = []
for (local i = 0; i < 100; i++)
  xs.append(i)
local folded = 0
for (local r = 0; r < n / 100; r++)
  folded += xs.map(@(x) x * 2 + r).filter(@(x) x % 3 == 0).reduce(@(a, b) a + b, 0)
println("map/filter/reduce: " + folded)
