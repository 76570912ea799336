// An error nobody catches ends the script; the host prints it with the
// frames it passed through, innermost first.

function inner(t) {
  return t.missing
}

function outer() {
  return inner({})
}

println("before the error")
outer()
println("never printed")
