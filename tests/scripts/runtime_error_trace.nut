// An error nobody catches ends the script; the host prints it with the
// frames it passed through, innermost first.

function inner(t) {
  return t.missing
}

function outer() {
  let value = inner({})
  return value
}

println("before the error")
outer()
println("never printed")
