// The largest integer literal is 9223372036854775807.
println(9223372036854775808)
