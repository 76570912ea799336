// A recursion without end is reported as a stack overflow, through the
// host's error handler, with its thousands of equal frames counted in one
// line after the first three.
function down(n) {
  return down(n + 1) + 1
}

println("before")
down(0)
println("never")
