// An error that no script code catches, raised in a callback of a library
// method, is reported once, with the callback's frames and those that
// called the method; a caught one is not reported.

function key(v) {
  return v.weight
}

function sortAll(groups) {
  return groups.map(@(g) g.sortby(key))
}

try
  sortAll([[{weight = 1}, 5]])
catch (e)
  println("caught:", e)

sortAll([[{weight = 2}, {weight = 1}], [{weight = 1}, 7]])
