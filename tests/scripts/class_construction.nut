// Calling a class: the instance is the result whatever way the call is
// compiled (a discarded result, a tail position, a result register that held
// the class) and whatever the constructor is (exact arguments, defaults,
// inherited, none, failing, deeply recursive).

class Pair {
  a = null
  b = "unset"
  constructor(a, b) {
    this.a = a
    this.b = b
  }
  function sum() { return this.a + this.b }
}

println(Pair(1, 2).sum())
Pair(3, 4) // result discarded

function make(x) {
  return Pair(x, x * 10) // in tail position
}
println(make(5).sum())

local k = Pair
k = k(7, 8) // the register that held the class receives the instance
println(k.sum(), typeof k)

// A class held by nothing but the register it is called from.
println((class { v = 0; constructor(v) { this.v = v } })(42).v)

// The constructor's own return value is not the result.
class Returns {
  x = 0
  constructor() { this.x = 1; return 99 }
}
println(Returns().x)

class WithDefault {
  x = 0
  y = 0
  constructor(x, y = 5) { this.x = x; this.y = y }
}
let wd = WithDefault(1)
println(wd.x, wd.y)

class Derived(Pair) {
  function twice() { return this.sum() + this.sum() }
}
println(Derived("p", "q").twice())

class NoCtor {
  z = 3
}
println(NoCtor().z)
try
  NoCtor(1)
catch (e)
  println(e)

try
  Pair(1)
catch (e)
  println(e)

// Each instance gets its own copy of the defaults.
class Counter {
  n = 0
  tags = null
  constructor(t) { this.tags = t }
}
let c1 = Counter([1]), c2 = Counter([2])
c1.n = 10
println(c1.n, c2.n, c1.tags[0], c2.tags[0])

// Constructors nested deep enough to grow the VM stack. A class cannot
// name itself in its own body: it reaches itself through this table.
let classes = {}
class Chain {
  next = null
  depth = 0
  constructor(d) {
    this.depth = d
    if (d > 0)
      this.next = classes.Chain(d - 1)
  }
}
classes.Chain <- Chain
local node = Chain(300), count = 0
while (node != null) {
  count++
  node = node.next
}
println(count)

// The first instantiation locks the class and runs _lock once.
class Locked {
  v = 0
  constructor(v) { this.v = v }
  function _lock() { println("lock", typeof this) }
}
println(Locked(1).v, Locked(2).v)

class Fails {
  constructor(msg) {
    throw "constructor failed: " + msg
  }
}
println(Fails("boom"))
