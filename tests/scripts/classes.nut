// Classes: fields with defaults, constructors, methods, static members,
// inheritance with overriding and calls of the base class's methods.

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
    Shape.constructor.call(this, "rect")
    this.w = w
    this.h = h
  }

  function area() {
    return this.w * this.h
  }
}

class Square(Rect) {
  constructor(side) {
    Rect.constructor.call(this, side, side)
    this.name = "square"
  }

  function describe() {
    return "[" + Rect.describe.call(this) + "]"
  }
}

let shapes = [Shape("blob"), Rect(2, 3), Square(4)]
foreach (s in shapes)
  println(s.describe())

let sq = shapes[2]
println("instanceof: " + (sq instanceof Square) + " " + (sq instanceof Rect) + " " + (sq instanceof Shape) + " " + (shapes[0] instanceof Rect))
println("fields are per instance: " + shapes[1].w + " " + sq.w)
println("typeof: " + typeof sq + " " + typeof Square)

// A field's default value is shared by reference: a table default is one
// table for every instance.
class Holder {
  items = null
  shared = {}

  constructor() {
    this.items = []
  }
}
let h1 = Holder()
let h2 = Holder()
h1.items.append(1)
h1.shared.k <- "v"
println("own array: " + h1.items.len() + " " + h2.items.len() + ", shared table: " + ("k" in h2.shared))

class Counter {
  static created = []
  id = 0

  constructor(id) {
    this.id = id
    // A class cannot name itself inside its own body (its binding is made
    // after the class); the static member is reached through the instance.
    this.created.append(id)
  }
}
Counter(1)
Counter(2)
println("static member: " + ",".join(Counter.created))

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

let copy = clone sq
copy.w = 100
println("clone: " + sq.w + " " + copy.w)
