// The regexp class: search, capture and match results as tables of byte
// offsets, and the errors its methods and constructor raise.
let { regexp } = require("string")

let function show(r) {
  if (r == null)
    return "null"
  if (typeof r == "array")
    return " ".join(r.map(@(t) $"{t.begin}:{t.end}"))
  return $"{r.begin}:{r.end}"
}

let r = regexp("a+")
println(typeof r, r.subexpcount(), show(r.search("xaay")), show(r.search("xaay", 3)), show(r.search("bbb")))
println(show(regexp("(a)|(b)").capture("b")))
println(show(regexp("(a|ab)(c|bcd)(d*)").capture("abcd")), regexp("(a|ab)(c|bcd)(d*)").match("abcd"))
println(show(regexp("^b").search("ab", 1)), show(regexp("x*").search("abc", 3)))
println(regexp("a+").match("aab"), regexp("a+").match("aa"))
println(show(regexp("\\m()").search("x(a(b)c)y")), show(regexp("\\bfoo\\b").capture("a foo.")))

foreach (call in [
  @() regexp("a**"),
  @() regexp("[z-a]"),
  @() r.search("abc", 4),
  @() r.search("abc", -1),
  @() r.capture("abc", 4),
  @() r.constructor("b"),
  @() r.search.call(class {}(), "a"),
  @() regexp("(a|aa)*c").search("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
  @() regexp("(a|aa)*c").match("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
]) {
  try
    call()
  catch (e)
    println(e)
}
