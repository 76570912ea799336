// The call-stack report as a string: every frame, the calling native's own
// left out; the locals of the innermost ten frames only, so the main
// function's are not listed here.
let { format_call_stack_string } = require("debug")

function nest(n, text) {
  let items = [n, "x", null, 1.5, {}]
  if (n == 0)
    return format_call_stack_string()
  let inner = nest(n - 1, text) // not a tail call: the frame stays
  return inner
}

print(nest(8, "s"))
