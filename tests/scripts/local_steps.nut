// A local stepped by `++` and `--` whose value nobody reads (a statement, a
// for-loop's step) ends as the value read does, for every kind of value:
// integers wrap, floats step in double, a class's metamethods run and a
// value without arithmetic raises the same error.
class Counter {
  n = 0
  constructor(n) { this.n = n }
  function _add(d) { return this.getclass()(this.n + d * 10) }
  function _sub(d) { return this.getclass()(this.n - d * 10) }
  function _tostring() { return $"Counter({this.n})" }
}

let starts = [0, 9223372036854775807, -9223372036854775807 - 1, 0.5, -2.25, Counter(1), "s", null, [1]]
foreach (start in starts) {
  local up = start, down = start, read = start, loops = 0
  local outcome = ""
  try {
    up++
    down--
    local old = read++
    outcome = $"{up} {down} {read} {old}"
    for (local i = start; loops < 2; i++)
      loops++
    outcome += $" {loops}"
  }
  catch (e)
    outcome = $"error: {e}"
  println(type(start), outcome)
}
