// Generators: a function that holds 'yield' returns a generator; 'resume'
// continues it, foreach drives it, and its locals live between the steps.

function countdown(n) {
  while (n > 0) {
    yield n
    n--
  }
  return "liftoff"
}

let g = countdown(3)
println("type: " + typeof g)
println("resume: " + resume g + " " + resume g + " " + resume g + " " + resume g)

local steps = ""
foreach (i, v in countdown(4))
  steps += i + ":" + v + " "
println("foreach: " + steps)

function fibonacci() {
  local a = 0
  local b = 1
  while (true) {
    yield a
    let next = a + b
    a = b
    b = next
  }
}
local first = ""
foreach (v in fibonacci()) {
  if (v > 50)
    break
  first += v + " "
}
println("infinite generator: " + first)

function evens(source) {
  foreach (v in source) {
    if (v % 2 == 0)
      yield v
  }
}
function upTo(n) {
  for (local i = 1; i <= n; i++)
    yield i
}
local chained = ""
foreach (v in evens(upTo(10)))
  chained += v + " "
println("generators feeding generators: " + chained)

function failing() {
  yield 1
  throw "generator failed"
}
let f = failing()
println("before failure: " + resume f)
try {
  resume f
}
catch (err) {
  println("caught from generator: " + err)
}
try {
  resume f
}
catch (err) {
  println("after the failure: " + err)
}
let done = countdown(1)
resume done
resume done
try {
  resume done
}
catch (err) {
  println("after the return: " + err)
}
