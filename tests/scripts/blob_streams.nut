// Blobs: the "iostream" module's stream and blob classes, typed reads and
// writes, seeking, growth, byte access, swaps and the bit globals, and the
// errors a script sees for bad arguments and reads past the end.
let { blob, stream, casti2f, castf2i, swap2, swap4, swapfloat } = require("iostream")

function attempt(f) {
  try {
    return f()
  }
  catch (e) {
    return "error: " + e
  }
}

function bytes(b) {
  let parts = []
  foreach (x in b)
    parts.append(x)
  return "[" + " ".join(parts.map(@(x) x.tostring())) + "]"
}

let empty = blob()
println("empty:", empty.len(), empty.tell(), empty.eos(), bytes(empty), typeof empty, empty instanceof stream)
println("zeroed:", bytes(blob(3)))

let b = blob()
b.writen(-1, 'w')
b.writen(0x11223344, 'i')
b.writen(1.5, 'd')
b.writen(-2, 'c')
b.writen(1 << 40, 'l')
b.writen(0.25, 'f')
println("written:", b.len(), b.tell(), bytes(b))
b.seek(0)
println("w s:", b.readn('w'), attempt(@() b.seek(0)), b.readn('s'))
println("i d c l f:", b.readn('i'), b.readn('d'), b.readn('c'), b.readn('l'), b.readn('f'), b.eos())
b.seek(-2, 'e')
println("past end:", attempt(@() b.readn('i')), b.tell() == b.len())
println("bad format:", attempt(@() b.readn('q')), attempt(@() b.writen(1, 'z')))

let ten = blob(10)
println("seek end:", ten.seek(0, 'e'), ten.tell(), ten.seek(1, 'e'), ten.tell(), ten.seek(-3, 'c'), ten.tell())
println("seek bad:", ten.seek(11), ten.seek(-1, 'b'), attempt(@() ten.seek(0, 'x')))
ten.seek(8)
println("readblob:", ten.readblob(100).len(), attempt(@() ten.readblob(1)), attempt(@() ten.readblob(-1)))

let grow = blob(6)
grow.seek(4)
grow.writestring("abcde")
println("grown:", grow.len(), grow.tell(), grow.as_string().len())
let grown = blob(5)
grown.seek(4)
println("resize negative:", attempt(@() grown.resize(-1)), grown.len(), grown.tell())
grown.resize(2)
println("resized:", grown.len(), grown.tell())

let z = blob()
z.writestring("a")
z.writen(0, 'b')
z.writestring("b")
let zs = z.as_string()
println("as_string:", zs.len(), zs[0], zs[1], zs[2])
println("index:", z[0], attempt(@() z[3]), attempt(@() z[-1]), z[1.9], attempt(function() { z[5] = 1 }))
z[2] = 0x141
println("stored low byte:", z[2])
println("tostring:", z.tostring().len() > 0, attempt(@() z.nosuchmember))

let s = blob()
foreach (x in [1, 2, 3])
  s.writen(x, 'b')
s.swap2()
println("swap2:", bytes(s))
let t = blob()
foreach (x in [1, 2, 3, 4, 5])
  t.writen(x, 'b')
t.swap4()
println("swap4:", bytes(t))

let c = clone t
c[0] = 99
println("clone:", bytes(c), bytes(t), c.tell())

println("castf2i:", castf2i(1.0), castf2i(-2.0), "casti2f:", casti2f(1065353216))
println("swap2:", swap2(0x1234) == 0x3412, "swap4:", swap4(0x11223344) == 0x44332211, swap4(-1))
println("swapfloat:", swapfloat(swapfloat(3.5)), castf2i(swapfloat(1.0)) == swap4(castf2i(1.0)))
println("negative:", attempt(@() blob(-1)))
println("other stream:", attempt(@() b.writeblob("text")), b.writeblob(blob(4)))
