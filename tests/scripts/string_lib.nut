// The "string" module: format and printf by the conversions they accept,
// their refusals, and the trimming, splitting, escaping and prefix tests.
// Arguments pass through locals so that no call folds at compile time.
let { format, printf, strip, lstrip, rstrip, split_by_chars, escape, startswith, endswith } = require("string")

function attempt(f) {
  try {
    return f()
  }
  catch (e) {
    return $"error: {e}"
  }
}

let pi = 3.14159
let minus = -1
println(format("%d%% |%5.2f|%x|%d|%c|%-4s|", 5, pi, minus, 2.9, 65, "ab"))
println(format("%+05d|%#o|%#X|%-6.3e|%G|%.0f", 42, 8, 255, pi, 1e-20, 2.5))
println(format("%s and %s", "one", "two", "left over"))
printf("printf: %s=%d\n", "answer", 42)

let fmts = ["%s", "%d", "%f", "%100d", "%.100f", "%                     d", "%ld", "%", "%d %d"]
let args = [5, "5", "x", 1, 1.0, 1, 1, 1, 1]
foreach (i, f in fmts)
  println(f, "->", attempt(@() format(f, args[i])))
let bare = "%d"
println(bare, "->", attempt(@() format(bare)))

let ws = " \ta b\n"
println($"[{strip(ws)}] [{lstrip(ws)}] [{rstrip(ws)}] [{strip("   ")}]")
let csv = "a,,b,"
println(split_by_chars(csv, ",").len(), split_by_chars(csv, ",", true).len(), split_by_chars(",a", ",")[0] == "")
println(" ".join(split_by_chars("a;b,c", ",;")))
let empty = ""
println(attempt(@() split_by_chars(csv, empty)))
println(escape("tab\there \"quoted\" \x01\xe9 back\\slash"))
println(startswith("abc", ""), startswith("abc", "abd"), endswith("ab", "abc"), endswith("abc", "bc"))
