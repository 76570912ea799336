// Operators and their value rules: 64-bit integers that wrap, 32-bit floats,
// string concatenation, comparisons, logic, null handling and assignments.

let seven = 7
let two = 2
let big = 0x7FFFFFFFFFFFFFFF
println("int: " + (seven / two) + " " + (seven % two) + " " + (-seven / two) + " " + (-seven % two) + " " + (seven % -two))
println("wraps: " + (big + 1) + " " + (-big - 1 - 1))
println("float: " + (seven / 2.0) + " " + (1 + 2.5) + " " + (5.5 % two) + " " + (0.1 + 0.2) + " " + (1e6 * 1.0) + " " + (3.0 * 1))
println("float text: " + 100000.0 + " " + 0.5 + " " + -0.0 + " " + 1.0e-5)
println("16777217 == 16777216.0: " + (16777217 == 16777216.0))
println("strings: " + ("a" + 1) + " " + (1 + "a") + " " + (null + "x") + " " + ("t" + true))
println("compare: " + (1 < 2) + " " + (2 <= 2) + " " + ("abc" < "abd") + " " + (3 > 2.5) + " " + (1 <=> 2) + " " + ("b" <=> "a") + " " + (4 <=> 4))
println("equality: " + (1 == 1.0) + " " + ("x" == "x") + " " + (null == false) + " " + ([] == []) + " " + (1 != 2))
println("bits: " + (6 & 3) + " " + (6 | 3) + " " + (6 ^ 3) + " " + ~5 + " " + (1 << 10) + " " + (-8 >> 1) + " " + (-8 >>> 60) + " " + (1 << 64))
println("logic: " + (true && "yes") + " " + (null || "fallback") + " " + (0 || 0.0) + " " + !0 + " " + !"")

local calls = 0
function touch(v) {
  calls++
  return v
}
let shortCircuit = touch(false) && touch(true)
let orShort = touch(true) || touch(false)
println("short circuit: " + shortCircuit + " " + orShort + " after " + calls + " calls")

let maybe = null
let table = {inner = {value = 42}}
println("null handling: " + (maybe ?? "default") + " " + (0 ?? 1) + " " + maybe?.field + " " + table?.inner.value + " " + table?.missing?.value + " " + maybe?[3])
println("ternary: " + (seven > two ? "greater" : "smaller") + " " + (null ? 1 : 2))
println("typeof: " + typeof 1 + " " + typeof 1.5 + " " + typeof "s" + " " + typeof null + " " + typeof [] + " " + typeof {} + " " + typeof touch + " " + typeof true)
println("in: " + ("inner" in table) + " " + ("nope" in table) + " " + (1 in [5, 6]) + " " + (2 in [5, 6]) + " " + ("nope" not in table))

local x = 10
x += 5
x -= 3
x *= 2
x /= 4
x %= 4
println("compound: " + x)
local post = x++
local pre = ++x
println("increments: " + post + " " + pre + " " + x + " " + x-- + " " + --x)

let arr = [1, 2, 3]
arr[0] += 10
arr[1]++
--arr[2]
let obj = {n = 1}
obj.n *= 7
obj.m <- "new"
println("member assignment: " + arr[0] + " " + arr[1] + " " + arr[2] + " " + obj.n + " " + obj.m)

let s = "hello"
println("string index: " + s[0] + " " + s[-1] + " " + s[4])
println("precedence: " + (2 + 3 * 4) + " " + ((2 + 3) * 4) + " " + (1 + 2 << 1) + " " + (1 | 2 ^ 3 & 4) + " " + (-2 * -3))
