// A function that drops the last variable holding it while it runs, the
// variable captured by the function itself, runs on to its end with its
// other captured variables.
function run_once(n) {
  local step = null
  let label = "dropped itself at " + n
  let parts = ["the", "function"]
  step = function() {
    step = null
    local text = ""
    foreach (p in parts)
      text += p + " "
    return text + label
  }
  let text = step()
  return text
}
for (local i = 0; i < 3; i++)
  println(run_once(i))
