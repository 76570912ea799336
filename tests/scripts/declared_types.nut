// Declared types that the compiler cannot prove are checked when the value
// arrives: assignments, results and nullable types.
function get(v) {
  return v
}
local count: int = 1
try {
  count = get("text")
}
catch (e) {
  println(e)
}
function typedResult(v): string {
  return v
}
try {
  typedResult(5)
}
catch (e) {
  println(e)
}
local maybe: int|null = null
maybe = get(7)
println(maybe)
