// Sizes beyond what an array counts are script errors however they are
// asked for, before anything is allocated: 2^60 + 1 elements would wrap the
// byte size, 2^32 would be cut to a 32-bit count.
let ways = [
  ["array", @(n) array(n)],
  ["array with a fill", @(n) array(n, "x")],
  ["resize", @(n) [1, 2].resize(n)],
]
foreach (size in [(1 << 60) + 1, 1 << 60, 1 << 32, -1]) {
  foreach (way in ways) {
    try {
      way[1](size)
      println($"{way[0]}({size}): made")
    } catch (e) {
      println($"{way[0]}({size}): {e}")
    }
  }
}

// The array a failed resize was asked of is left as it was.
let kept = [1, 2, 3]
try {
  kept.resize(1 << 40)
} catch (e) {
  println("resize failed:", e, "- length", kept.len())
}
