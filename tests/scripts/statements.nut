#allow-switch-statement
// Every statement form, with the control flow each one must take.

function classify(n) {
  if (n < 0)
    return "negative"
  else if (n == 0)
    return "zero"
  else {
    if (n % 2 == 0)
      return "even"
    return "odd"
  }
}
println(classify(-3) + " " + classify(0) + " " + classify(4) + " " + classify(7))

local i = 0
local whileSum = 0
while (i < 10) {
  i++
  if (i == 3)
    continue
  if (i == 8)
    break
  whileSum += i
}
println("while: " + whileSum + " stopped at " + i)

local runs = 0
do {
  runs++
} while (runs < 0)
println("do-while body runs once: " + runs)

local forOut = ""
for (local a = 0, b = 10; a < b; a += 3, b--)
  forOut += a + ":" + b + " "
println("for: " + forOut)

local forever = 0
for (;;) {
  if (++forever == 4)
    break
}
println("for without clauses: " + forever)

local nested = 0
for (local x = 0; x < 5; x++) {
  for (local y = 0; y < 5; y++) {
    if (y > x)
      break
    if ((x + y) % 2 == 1)
      continue
    nested++
  }
}
println("nested loops: " + nested)

let arr = [10, 20, 30]
local indexed = ""
foreach (idx, v in arr)
  indexed += idx + "=" + v + " "
println("foreach array: " + indexed)

local valuesOnly = 0
foreach (v in arr)
  valuesOnly += v
println("foreach values: " + valuesOnly)

// Table order is not insertion order: only what does not depend on it.
let t = {a = 1, b = 2, c = 3}
local keyCount = 0
local tableSum = 0
foreach (k, v in t) {
  if (t[k] == v)
    keyCount++
  tableSum += v
}
println("foreach table: " + keyCount + " keys, sum " + tableSum)

local str = ""
foreach (idx, ch in "abc")
  str += idx + ":" + ch + " "
println("foreach string: " + str)

function describe(v) {
  switch (v) {
    case 1:
      return "one"
    case 2:
    case 3:
      return "two or three"
    case "x":
      return "letter x"
    default:
      return "something else"
  }
}
println(describe(1) + ", " + describe(3) + ", " + describe("x") + ", " + describe(9))

local fall = ""
switch (2) {
  case 1:
    fall += "1"
  case 2:
    fall += "2"
  case 3:
    fall += "3"
    break
  case 4:
    fall += "4"
}
println("switch falls through until break: " + fall)

{
  local shadow = "inner"
  println("block: " + shadow)
}
local shadow = "outer"
println("after block: " + shadow)

function find(items, wanted) {
  foreach (i, v in items) {
    if (v == wanted)
      return i
  }
  return null
}
if (local found = find(arr, 20))
  println("if with declaration: " + found)
if (local missing = find(arr, 99))
  println("not printed")
else
  println("declared value tested false: " + missing)

;
println("done")
