// A call with too few arguments names the function's line: the line of its
// first line entry, which is where the body opens.
function two(a, b) {
  return a + b
}
try {
  two(1)
}
catch (e) {
  println(e)
}
