// Serialization through writeobject/readobject: the bytes of small values,
// string and class indexing, __getstate/__setstate, round trips, and the
// errors of unsupported values, changing containers and corrupted input.
let { blob } = require("iostream")

function attempt(f) {
  try {
    return f()
  }
  catch (e) {
    return "error: " + e
  }
}

const DIGITS = "0123456789ABCDEF"
function hex(b) {
  let parts = []
  foreach (x in b)
    parts.append(DIGITS.slice(x >> 4, (x >> 4) + 1) + DIGITS.slice(x & 15, (x & 15) + 1))
  return " ".join(parts)
}

function encode(value, classes = null) {
  let b = blob()
  b.writeobject(value, classes)
  return hex(b)
}

function decode(byteList, classes = null) {
  let b = blob()
  foreach (x in byteList)
    b.writen(x, 'b')
  b.seek(0)
  return b.readobject(classes)
}

foreach (v in [null, true, false, -1, 2, 3, -129, 70000, 1 << 40, 0.5, -0.0, 1.25, "", "abc"])
  println(v, "->", encode(v))
println("shared strings:", encode(["abc", "abc", ""]))
println("long array:", encode(array(255, 0)).slice(0, 14))
local big = {}
for (local i = 0; i < 300; i++)
  big[i] <- i
println("big table:", encode(big).slice(0, 14))

class Vec {
  x = 0
  y = 0
  constructor(x = 0, y = 0) {
    this.x = x
    this.y = y
  }
  function __getstate() {
    return [this.x, this.y]
  }
  function __setstate(state) {
    this.x = state[0]
    this.y = state[1]
  }
}
let classes = {Vec}
println("instance:", encode(Vec(1, 2), classes))
println("two instances:", encode([Vec(1, 2), Vec(0, 0)], classes))

let value = {name = "probe", list = [1, -7, 2.5, "probe", [Vec(3, 4)]], flag = true, nothing = null}
let b = blob()
b.writeobject(value, classes)
b.writestring("tail")
b.seek(0)
let back = b.readobject(classes)
println("round trip:", back.name, back.list[1], back.list[2], back.list[3], back.flag, back.nothing,
  back.list[4][0] instanceof Vec, back.list[4][0].x, back.list[4][0].y)
println("after end marker:", b.readblob(4).as_string())
println("float64 narrowed:", decode([0xEA, 0x37, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F, 0xFA]) == 0.1)

println("function:", attempt(@() encode(@() 1)))
println("unknown class:", attempt(@() encode(Vec(1, 2))))
println("classes not a table:", attempt(@() encode(Vec(1, 2), 5)))
local deep = []
for (local i = 0; i < 201; i++)
  deep = [deep]
println("deep:", attempt(@() encode(deep)))
let selfish = {}
selfish.me <- selfish
println("cycle:", attempt(@() encode(selfish)))

class Grower {
  owner = null
  function __getstate() {
    this.owner.extra <- 1
    return 1
  }
  function __setstate(s) {}
}
let holder = {}
holder.g <- Grower()
holder.g.owner = holder
println("table changed:", attempt(@() encode(holder, {Grower})))

class Needy {
  constructor(x) {}
  function __getstate() {
    return null
  }
  function __setstate(s) {}
}
let needyBytes = blob()
needyBytes.writeobject(Needy(1), {Needy})
needyBytes.seek(0)
println("needy constructor:", attempt(@() needyBytes.readobject({Needy})))

foreach (bad in [[0x00], [0xEA, 0x01], [0xEA, 0x01, 0x00], [0xEA, 0x90, 0xFA], [0xEA, 0x2A, 0xFA],
    [0xEA, 0x44, 0x00, 0xFA], [0xEA, 0x70, 0x00, 0x01, 0xFA], [0xEA, 0x43, 0xFF, 0xFF, 0xFF, 0xFF],
    [0xEA, 0x52, 0xFF, 0xFF, 0xFF, 0x04], [0xEA, 0x52, 0x00, 0x00, 0xFF, 0x00], [0xEA, 0x53, 0xFA]])
  println(hex(bad.reduce(function(acc, x) { acc.writen(x, 'b'); return acc }, blob())), "->",
    attempt(@() decode(bad)))
println("no classes:", attempt(@() decode([0xEA, 0x7F, 0x03, 'V', 'e', 'c', 0x51, 0x02, 0x22, 0x23, 0xFA])))
let vec = decode([0xEA, 0x7F, 0x03, 'V', 'e', 'c', 0x51, 0x02, 0x22, 0x23, 0xFA], classes)
println("vec:", vec.x, vec.y)
