// Classes: fields with defaults, constructors, methods, static members,
// inheritance with overriding, and instances as values.

class Shape {
  name = "shape"

  constructor(name) {
    this.name = name
  }

  function area() {
    return 0
  }

  function describe() {
    return this.name + " with area " + this.area()
  }
}

class Rect(Shape) {
  w = 0
  h = 0

  constructor(w, h) {
    this.name = "rect"
    this.w = w
    this.h = h
  }

  function area() {
    return this.w * this.h
  }
}

// Inherits Rect's constructor and Shape's describe.
class Square(Rect) {
  function label() {
    return "square " + this.describe()
  }
}

let shapes = [Shape("blob"), Rect(2, 3), Square(4, 4)]
foreach (s in shapes)
  println(s.describe())
println(shapes[2].label())

let sq = shapes[2]
println("instanceof: " + (sq instanceof Square) + " " + (sq instanceof Rect) + " " + (sq instanceof Shape) + " " + (shapes[0] instanceof Rect))
println("fields are per instance: " + shapes[1].w + " " + sq.w)
println("typeof: " + typeof sq + " " + typeof Square)

// A field's default value is shared by reference: a table default is one
// table for every instance, while the constructor gives each its own array.
class Holder {
  items = null
  shared = {}

  constructor() {
    this.items = []
  }
}
let h1 = Holder()
let h2 = Holder()
h1.shared.k <- "v"
println("own array: " + (h1.items != h2.items) + ", shared table: " + (h1.shared == h2.shared) + " " + ("k" in h2.shared))

class Counter {
  static registry = {}
  id = 0

  constructor(id) {
    this.id = id
    // A class cannot name itself inside its own body (its binding is made
    // after the class); the static member is reached through the instance.
    this.registry[id] <- true
  }
}
Counter(1)
Counter(2)
println("static member: " + (1 in Counter.registry) + " " + (2 in Counter.registry) + " " + (3 in Counter.registry))

let anonymous = class {
  function hello() {
    return "hello from an anonymous class"
  }
}
println(anonymous().hello())

let point = class {
  x = 1
  y = 2
}()
point.x = 10
println("members: " + point.x + " " + point.y)

try {
  point.z = 3
}
catch (e) {
  println("setting a missing field: " + e)
}

try {
  point.z <- 3
}
catch (e) {
  println("adding a field: " + e)
}

let copy = clone sq
copy.w = 100
println("clone: " + sq.w + " " + copy.w)

local members = 0
foreach (name, value in point)
  members++
println("foreach over an instance: " + members + " members")
