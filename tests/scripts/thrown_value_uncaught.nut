// A thrown value that is not a string is reported by its description.

function check(v) {
  if (v > 2)
    throw v
  return v
}

println(check(1))
println(check(3))
