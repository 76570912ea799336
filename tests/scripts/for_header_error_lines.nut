// The condition and the modifier of a for loop run again after the body, and
// an error in either names its own line, not the body's last one: here the
// outer modifier calls a function whose loop fails in its condition's second
// test.
function check(limit) {
  for (local i = 0;
       i + limit[0] < 3;
       i++) {
    println("check", i)
    limit[0] = null
  }
  return 1
}
for (local n = 0; n < 2;
     n += check([1])) {
  println("outer", n)
}
