// Closures and their outer variables: a 'local' is captured by reference, a
// 'let' by value; a body's locals are new in every iteration while the for
// loop's own variable is one variable for the whole loop; outers of outers.

function makeCounter(start) {
  local count = start
  return {
    inc = function() {
      count++
      return count
    }
    get = @() count
  }
}
let c1 = makeCounter(10)
let c2 = makeCounter(100)
c1.inc()
c1.inc()
c2.inc()
println("counters share nothing: " + c1.get() + " " + c2.get())

local byReference = 1
let readLater = @() byReference
byReference = 2
println("local captured by reference: " + readLater())

let fns = [null, null, null]
for (local i = 0; i < 3; i++) {
  let snapshot = i * 10
  fns[i] = @() snapshot + i
}
local results = ""
foreach (f in fns)
  results += f() + " "
println("per-iteration let, shared loop variable: " + results)

function outer() {
  local level1 = "a"
  function middle() {
    local level2 = "b"
    function inner() {
      level1 += "!"
      return level1 + level2
    }
    return inner
  }
  let f = middle()
  f()
  return f() + " " + level1
}
println("outer of an outer: " + outer())

function adder(x) {
  return @(y) x + y
}
println("lambda: " + adder(5)(6))

function withDefaults(a, b = 2, c = "c") {
  return a + "," + b + "," + c
}
println("defaults: " + withDefaults(1) + " " + withDefaults(1, 5) + " " + withDefaults(1, 5, 9))

function variadic(first, ...) {
  local sum = first
  local count = 1
  foreach (v in vargv) {
    sum += v
    count++
  }
  return sum + " from " + count + " values"
}
println("varargs: " + variadic(1) + "; " + variadic(1, 2, 3))

function fact(n) {
  return n <= 1 ? 1 : n * fact(n - 1)
}
println("recursion through the function's own name: " + fact(20))

let isEven = function(n) {
  local m = n
  while (m > 1)
    m -= 2
  return m == 0
}
println("function values: " + isEven(10) + " " + isEven(7))

let twice = @(f, v) f(f(v))
println("higher order: " + twice(@(v) v * v, 3) + " " + twice(@(s) s + s, "ab"))

let obj = {
  greeting = "hi"
  greet = function(name) {
    return this.greeting + " " + name
  }
}
println("this of a method call: " + obj.greet("there"))
