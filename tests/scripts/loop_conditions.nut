// Conditions of loops and ternaries built of `&&`, `||` and `!`: tested
// before the first pass and after each, every operand once and in order,
// only as far as the whole is undecided; `continue` goes to the test, and an
// error raised by a later test names the line of its operand.
let values = [null, false, true, 0, 1, "", "x", []]
local row = ""
foreach (a in values) {
  foreach (b in values)
    row += (a && b ? "1" : "0") + (a || b ? "1" : "0") + (!a || !b ? "1" : "0") + (!(a && !b) ? "1" : "0") + " "
  println(row)
  row = ""
}

let order = []
function seen(name, v) {
  order.append(name)
  return v
}

function passes(limit, stop) {
  order.clear()
  local w = 0
  while (seen("a", w < limit) && !seen("b", stop && w == 1))
    w++
  local f = 0
  for (local i = 0; !seen("c", i >= limit) || seen("d", stop && i == limit); i++)
    f++
  local d = 0
  do {
    d++
  } while (seen("e", d < limit) || seen("g", stop && d == limit))
  local t = seen("h", w > 1) && !seen("i", stop) ? "many" : "few"
  return $"{w} {f} {d} {t}: {" ".join(order)}"
}
foreach (limit in [0, 1, 3])
  foreach (stop in [false, true])
    println(limit, stop, passes(limit, stop))

order.clear()
local k = 0, odd = 0
while (k < 6 && seen("k", true)) {
  k++
  if (k % 2 == 0)
    continue
  odd++
}
println(k, odd, order.len())

// A function made in the condition is made anew for each test.
local above = 0
while ([1, 2, 3, 4].filter(@(v) v > above).len() > 1)
  above++
println(above)

local endless = 0
while (true) {
  if (++endless == 4)
    break
}
println(endless)

function walk(items) {
  local n = 0
  while (n < 5 &&
         items[n] != null)
    n++
  return n
}
println(walk([1, 2, null]))
try
  walk([1])
catch (e)
  println("caught:", e)
walk([1, 2])
