// Thread.call calls the function the thread was made with, also while the
// thread waits in a suspend: that call runs to its end above the
// suspension, which goes on at the next wakeup.

let th = newthread(function(x) {
  if (x != 1)
    return x * 100
  local r = suspend("first")
  return $"woke with {r}"
})
println(th.getstatus(), th.call(1), th.getstatus())
println(th.call(2), th.getstatus())
println(th.call(3), th.getstatus())
println(th.wakeup("w"), th.getstatus())
println(th.call(4), th.getstatus())
