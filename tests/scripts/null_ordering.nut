// Null orders before every other value, and null equals only null, in a test
// that jumps exactly as in a value (<=>); no _cmp metamethod is asked.

class Ordered {
  function _cmp(other) {
    println("_cmp called")
    return 0
  }
}

let nothing = null
foreach (v in [null, 0, -1.5, "text", false, Ordered(), [], {}]) {
  local s = ""
  if (v == null)
    s += " =="
  if (v != null)
    s += " !="
  if (v < null)
    s += " <"
  if (v > null)
    s += " >"
  if (v <= null)
    s += " <="
  if (v >= null)
    s += " >="
  if (nothing < v)
    s += " null<"
  if (nothing >= v)
    s += " null>="
  println(typeof v, s, v <=> null, null <=> v)
}
