// Exceptions: any value can be thrown; typed catch clauses pick by class;
// errors raised by the VM arrive as their message texts.

function attempt(f) {
  try {
    f()
  }
  catch (e) {
    return e
  }
  return "no error"
}

function throwText() {
  throw "plain text"
}
println("thrown string: " + attempt(throwText))
function throwNumber() {
  throw 42
}
println("thrown integer: " + (attempt(throwNumber) + 1))
println("nothing thrown: " + attempt(@() 1))

let payload = attempt(function() {
  throw {code = 7, reason = "table"}
})
println("thrown table: " + payload.code + " " + payload.reason)

class ValidationError {
  field = null
  constructor(field) {
    this.field = field
  }
}
class MissingError(ValidationError) {}
class IoError {}

function classify(thrower) {
  try {
    thrower()
  }
  catch (ValidationError e) {
    return "validation of " + e.field
  }
  catch (IoError e) {
    return "io"
  }
  catch (e) {
    return "other: " + e
  }
  return "none"
}
println("typed catch: " + classify(@() ValidationError("name")) + ", " + classify(function() { throw ValidationError("age") }))
println("subclass: " + classify(function() { throw MissingError("id") }))
println("second clause: " + classify(function() { throw IoError() }))
println("catch-all: " + classify(function() { throw 5 }))

local trail = ""
try {
  try {
    trail += "inner "
    throw "first"
  }
  catch (e) {
    trail += "caught " + e + " "
    throw e + " again"
  }
}
catch (e) {
  trail += "outer " + e
}
println("rethrow: " + trail)

function deep(n) {
  if (n == 0)
    throw "bottom reached"
  return deep(n - 1) + 1
}
println("through frames: " + attempt(@() deep(50)))

local loopTrail = ""
for (local i = 0; i < 5; i++) {
  try {
    if (i % 2 == 1)
      throw i
    loopTrail += "ok" + i + " "
    if (i == 4)
      break
  }
  catch (e) {
    loopTrail += "err" + e + " "
    continue
  }
}
println("traps and loop jumps: " + loopTrail)

// Errors the VM raises, each with its exact text.
let zero = 0
let text = "x"
let nothing = null
let table = {}
let small = [1, 2]
function two(a, b) { return a + b }
function typed(v: int) {
  return v
}
let errors = [
  @() 1 / zero,
  @() 1 % zero,
  @() 1.5 / zero,
  @() text < 1,
  @() table + 1,
  @() nothing(),
  @() table.missing,
  @() small[5],
  @() two(1),
  @() typed("s"),
  function() {
    foreach (v in 5)
      println(v)
  },
  @() -table
]
foreach (f in errors)
  println(attempt(f))
