// Calls through the built-in methods of functions and arrays: base class
// methods with an explicit this, bound environments, and callbacks.

class Shape {
  name = "shape"

  constructor(name) {
    this.name = name
  }

  function describe() {
    return this.name
  }
}

class Rect(Shape) {
  w = 0

  constructor(w) {
    Shape.constructor.call(this, "rect")
    this.w = w
  }

  function describe() {
    return "[" + Shape.describe.call(this) + " " + this.w + "]"
  }
}
println(Rect(3).describe())

let env = {greeting = "hi"}
function greet(name) {
  return this.greeting + " " + name
}
println("bound environment: " + greet.bindenv(env)("there") + ", call: " + greet.call(env, "you"))

println("callbacks: " + [1, 2, 3, 4].map(@(v) v * 10).filter(@(v) v > 15).reduce(@(acc, v) acc + v))
let keys = []
foreach (k, v in {b = 2, a = 1, c = 3})
  keys.append(k)
keys.sort()
println("sorted keys: " + ",".join(keys))

function countdown(n) {
  while (n > 0) {
    yield n
    n--
  }
}
let g = countdown(1)
println("generator status: " + g.getstatus())
resume g
resume g
println("generator status: " + g.getstatus())
