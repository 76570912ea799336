// Reads of table keys and the 'in' test: a key the table holds, by a
// register or a literal, of every kind of key; a weak value read as its
// target; a value of a frozen table read frozen; a method named with '$'
// found in the type class even beside a key of the same name; misses as
// the general read reports them.

let t = { [1] = "one", [2.5] = "two and a half", name = "n", keys = "a key", [true] = "yes" }
local k = 1
println(t[k], t[2.5], t["name"], t[true], t.keys)
k = "name"
println(t[k], k in t, 1 in t, 3 in t, "len" in t, "keys" in t)
println(t.$keys().len(), t.$len(), typeof t.$rawdelete)

let target = [1, 2, 3]
let weak = { w = target.weakref() }
println(typeof weak["w"], weak["w"].len())

let frozen = freeze({ inner = { x = 1 }, list = [1] })
let inner = frozen["inner"]
try
  inner.x = 2
catch (e)
  println("inner table of a frozen one: " + e)
try
  frozen.$rawdelete("list")
catch (e)
  println("method of a frozen table: " + e)

local missing = 7
try
  println(t[missing])
catch (e)
  println("missing key: " + e)
println(t?[missing], t?["name"])
try
  t.$nosuch()
catch (e)
  println("missing method: " + e)

let numbers = {}
for (local i = 0; i < 2000; i++)
  numbers[i * 65536] <- i
local found = 0
local sum = 0
for (local i = 0; i < 4000; i++)
  if ((i * 32768) in numbers) {
    found++
    sum += numbers[i * 32768]
  }
println("strided keys:", found, sum)
