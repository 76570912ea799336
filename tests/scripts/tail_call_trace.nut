// A call in a return statement is a tail call: the callee takes over its
// caller's frame, so the trace has no line of the caller.

function inner(t) {
  return t.missing
}

function tail() {
  return inner({})
}

tail()
