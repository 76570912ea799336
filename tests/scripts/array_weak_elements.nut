// A weak reference stored in an array is read as its object by every
// callback method alike, and by the find methods' results.

let target = {name = "target"}
let a = [target.weakref(), 5]
let seen = []
a.each(@(v) seen.append(type(v)))
println("each:", ", ".join(seen))
println("map:", ", ".join(a.map(@(v) type(v))))
println("filter:", a.filter(@(v) v == target).len())
println("findindex:", a.findindex(@(v) v == target))
println("findvalue:", a.findvalue(@(v) v == target)?.name)
println("reduce:", a.reduce(@(acc, v) acc + type(v) + " ", ""))
println("sortby:", ", ".join(a.sortby(@(v) type(v)).map(@(v) type(v))))
// A frozen array hands out its weak elements' objects frozen.
let frozen = freeze([target.weakref()])
frozen.each(function(v) {
  try
    v.rawset("more", 1)
  catch (e)
    println("frozen each:", e)
})
println(target.len())
