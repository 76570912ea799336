// Metamethods of class instances: arithmetic, comparison, calls, member
// access with _get and _set, new slots, string conversion, type names,
// cloning and iteration.

// The class cannot name itself in its methods; they make new vectors
// through a binding declared before and defined after it.
let makeVec

class Vec {
  x = 0
  y = 0

  constructor(x, y) {
    this.x = x
    this.y = y
  }

  function _add(other) {
    return makeVec(this.x + other.x, this.y + other.y)
  }

  function _sub(other) {
    return makeVec(this.x - other.x, this.y - other.y)
  }

  function _mul(k) {
    return makeVec(this.x * k, this.y * k)
  }

  function _div(k) {
    return makeVec(this.x / k, this.y / k)
  }

  function _modulo(k) {
    return makeVec(this.x % k, this.y % k)
  }

  function _unm() {
    return makeVec(-this.x, -this.y)
  }

  function _cmp(other) {
    return (this.x * this.x + this.y * this.y) <=> (other.x * other.x + other.y * other.y)
  }

  function _tostring() {
    return "(" + this.x + ", " + this.y + ")"
  }

  function _typeof() {
    return "Vec"
  }
}

makeVec = @(x, y) Vec(x, y)

let a = Vec(1, 2)
let b = Vec(3, 4)
println("arith: " + (a + b) + " " + (b - a) + " " + (a * 3) + " " + (b / 2) + " " + (b % 3) + " " + -a)
println("compare: " + (a < b) + " " + (a > b) + " " + (a <= Vec(2, 1)) + " " + (a <=> b))
println("typeof: " + typeof a)
println("tostring in concatenation: " + a)

class Multiplier {
  factor = 1

  constructor(factor) {
    this.factor = factor
  }

  function _call(env, value) {
    return value * this.factor
  }
}
let triple = Multiplier(3)
println("call: " + triple(14))

class Record {
  fields = null

  constructor() {
    this.fields = {}
  }

  function _get(key) {
    if (key in this.fields)
      return this.fields[key]
    throw null
  }

  function _set(key, value) {
    this.fields[key] <- value * 10
  }

  function _newslot(key, value) {
    this.fields[key] <- value
  }
}
let rec = Record()
rec.fresh <- 5
rec.fresh = 7
println("get, set, newslot: " + rec.fresh + " " + ("fresh" in rec.fields))
try {
  println(rec.missing)
}
catch (e) {
  println("_get throwing null: " + e)
}

class Tracked {
  copies = 0

  function _cloned(original) {
    this.copies = original.copies + 1
  }
}
let first = Tracked()
let second = clone first
let third = clone second
println("cloned: " + first.copies + " " + second.copies + " " + third.copies)

class Range {
  from = 0
  to = 0

  constructor(from, to) {
    this.from = from
    this.to = to
  }

  function _nexti(previous) {
    let next = previous == null ? this.from : previous + 1
    return next < this.to ? next : null
  }

  function _get(key) {
    if (typeof key == "integer")
      return key * key
    throw null
  }
}
local squares = ""
foreach (k, v in Range(2, 6))
  squares += k + ":" + v + " "
println("nexti: " + squares)

class Broken {
  function _add(other) {
    throw "cannot add"
  }
}
try {
  let sum = Broken() + 1
  println(sum)
}
catch (e) {
  println("throwing metamethod: " + e)
}

// A compound assignment whose metamethod rebuilds the table it writes into
// stores the result under the key all the same.
class Growing {
  target = null
  constructor(target) {
    this.target = target
  }
  function _add(n) {
    for (local i = 0; i < 100; i++)
      this.target["filler" + i] <- i
    return n * 2
  }
}
let grown = {}
grown.slot <- Growing(grown)
grown.slot += 21
println("rebuilt during +=: " + grown.slot + " " + grown.len())
