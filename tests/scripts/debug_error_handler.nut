// A script's own error handler hears of an error that nobody catches, with
// the failing frames still on the stack; null puts no handler back.
let { seterrorhandler, getstackinfos } = require("debug")

seterrorhandler(function(err) {
  let failing = getstackinfos(2)
  println("handler:", err, "in", failing.func, "line", failing.line)
})

function fails(x) {
  throw $"bad {x}"
}

try
  fails(1)
catch (e)
  println("caught:", e)
fails(2)
