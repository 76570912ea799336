// A zero byte written in a string literal is one of its characters wherever
// the literal goes: a load, a constant, an enum value, a table key and a
// folded constant expression.
const C = "c\x00d"
enum E { V = "e\x00f" }
let s = "a\x00b"
println(s.len(), C.len(), E.V.len(), "\x00".len(), const ("g\x00" + "h").len())
let t = {"k\x001": 1, "k\x002": 2}
println(t.len(), t["k\x002"], t?["k"])
println(s == "a\x00c", s == "a\x00b", s.slice(2))
