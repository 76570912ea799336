// Conditions of if-statements built of `&&`, `||` and `!`: each operand is
// tested once, in order, only as far as the whole is undecided, with the
// truth of every kind of value, and an error in a later operand names its
// own line.
let values = [null, false, true, 0, 1, 0.0, -0.5, "", "x", [], {}, @() 0]
let order = []
function seen(name, v) {
  order.append(name)
  return v
}

local row = ""
foreach (a in values) {
  foreach (b in values) {
    local bits = ""
    if (!a && !b) bits += "1"
    else bits += "0"
    if (a && !b) bits += "1"
    else bits += "0"
    if (!(a || b)) bits += "1"
    else bits += "0"
    if (!(!a && b) && (a || !b)) bits += "1"
    else bits += "0"
    if (!!a) bits += "1"
    row += bits + " "
  }
  println(row)
  row = ""
}

foreach (a in [false, true]) {
  foreach (b in [false, true]) {
    order.clear()
    if (!seen("a", a) && !seen("b", b) && seen("c", true))
      order.append("then")
    else
      order.append("else")
    if (!(seen("d", a) || seen("e", b)))
      order.append("then")
    println(a, b, ":", " ".join(order))
  }
}

function fails(t) {
  if (!t.x &&
      !t.missing)
    return "then"
  return "else"
}
println(fails({ x = true }))
try
  fails({ x = false })
catch (e)
  println("caught:", e)
fails({ x = false })
