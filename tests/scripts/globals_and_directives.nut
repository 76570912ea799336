#allow-delete-operator
// Globals live in the root table and are reached only through '::'; the
// delete operator needs its directive; __LINE__ and __FILE__ are literals.

::counter <- 1
::counter += 2

function bump() {
  ::counter++
  return ::counter
}
println("root table: " + bump() + " " + ::counter)

let t = {a = 1, b = 2}
let removed = delete t.a
println("delete: " + removed + " " + ("a" in t) + " " + ("b" in t))

try {
  delete t.missing
}
catch (e) {
  println("deleting a missing slot: " + e)
}

println("line and file: " + __LINE__ + " " + __FILE__)
