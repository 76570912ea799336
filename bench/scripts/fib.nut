function fib(n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2)
}

let n = vargv.len() > 0 ? vargv[0].tointeger() : 27
println("fib(" + n + ") = " + fib(n))
