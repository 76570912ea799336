function nsieve(m) {
  let flags = array(m + 1, true)
  local count = 0
  for (local i = 2; i <= m; i++) {
    if (flags[i]) {
      for (local k = i + i; k <= m; k += i)
        flags[k] = false
      count++
    }
  }
  return count
}

let n = vargv.len() > 0 ? vargv[0].tointeger() : 7
for (local i = 0; i < 3; i++) {
  let m = (1 << (n - i)) * 10000
  println("Primes up to " + m + " " + nsieve(m))
}
