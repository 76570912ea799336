// The compiler computes a pure call or an operation on constants when it
// can; one that would fail is left in the program, so that it fails when,
// and only if, that code runs, where the program can catch the error.
function parsed(text) {
  try {
    return text.tointeger()
  } catch (e) {
    return $"caught: {e}"
  }
}
function parsedConstant() {
  try {
    return "abc".tointeger()
  } catch (e) {
    return $"caught: {e}"
  }
}
function neverCalled() {
  return "abc".tointeger() + 10 % 0
}

println("compiled")
println(parsedConstant())
println(parsed("abc"))
try {
  println(1 << "two")
} catch (e) {
  println("caught:", e)
}
println("folded:", "42".tointeger() + 1, "x".len() * 2)
println(typeof neverCalled)
