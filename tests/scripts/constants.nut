// Constants and enums are compile-time values: every use is their value.

const LIMIT = 10
const DOUBLE_LIMIT = LIMIT * 2
const GREETING = "hi " + "there"
const RATIO = 1.0 / 4
println("const: " + LIMIT + " " + DOUBLE_LIMIT + " " + GREETING + " " + RATIO)

enum Color {
  RED
  GREEN = 10
  BLUE
  NAME = "palette"
  NEGATIVE = -3
}
println("enum: " + Color.RED + " " + Color.GREEN + " " + Color.BLUE + " " + Color.NAME + " " + Color.NEGATIVE)

global const SHARED = 42
global enum Mode {
  OFF
  ON
}
println("global: " + SHARED + " " + Mode.ON)

function scoped() {
  const INNER = "inner constant"
  return INNER
}
println("scoped: " + scoped())

{
  const BLOCK = 1
  println("block constant: " + BLOCK)
}
const BLOCK = 2
println("same name after its block: " + BLOCK)

let fromConst = const [1, 2, 3]
println("inline const: " + fromConst[2])

const function [pure] square(v) {
  return v * v
}
const AREA = square(LIMIT)
println("pure function at compile time: " + AREA)

let colors = [Color.RED, Color.BLUE, Color.GREEN]
local sum = 0
foreach (c in colors)
  sum += c
println("enum values in code: " + sum)
// Folding computes as the program would: in 32-bit floats.
let half = 0.5
println("folded as at run time: " + (16777217 + 0.5) + " " + (16777217 + 0.5 == 16777218.0) + " " + (16777217 + half == 16777217 + 0.5))
