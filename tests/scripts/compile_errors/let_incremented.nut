// Increments need an assignable variable.
let n = 1
n++
