// Files: the "io" module's file class over this very script (read only, so
// the suite leaves nothing behind), the shared standard streams, and the
// errors of bad modes, bad arguments and closed files.
let { file, stdout, stderr, stdin } = require("io")
let { stream, blob } = require("iostream")

function attempt(f) {
  try {
    return f()
  }
  catch (e) {
    return "error: " + e
  }
}

let f = file("io_files.nut", "rb")
println("opened:", typeof f, f instanceof stream, f.tell(), f.len() > 100, f.eos())
let head = f.readblob(8)
println("head:", head.as_string(), f.tell())
println("seek:", f.seek(-2, 'e'), f.len() - f.tell(), f.seek(0, 'c'), f.seek(3), f.tell(), f.readn('b') == 'F')
f.seek(0, 'e')
println("at end:", f.eos(), attempt(@() f.readn('b')), attempt(@() f.readblob(4)))
println("cannot write:", attempt(@() f.writestring("x")), attempt(@() f.writeobject([1, 2])), f.flush())
f.close()
println("closed:", attempt(@() f.tell()), attempt(@() f.readn('b')), attempt(@() f.close()))

println("modes:", attempt(@() file("io_files.nut", "rw")), attempt(@() file("io_files.nut", null)),
  attempt(@() file(1, "r")))
println("missing:", attempt(@() file("no/such/file.txt", "r")))
println("no clone:", attempt(@() clone stdout))

stdout.writestring("via stdout\n")
stdout.close()
stdout.writestring("still open\n")
println("std streams:", typeof stdout, typeof stdin, typeof stderr, stdout.flush())
