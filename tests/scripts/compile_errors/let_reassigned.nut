// A let binding takes its value once.
let x = 1
x = 2
