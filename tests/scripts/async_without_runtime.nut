// Async functions compile and can be passed around, but calling one needs
// the async runtime, which this host does not bind.
async function fetch(url) {
  let data = await url
  return data
}
println(typeof fetch)
let f = fetch
try {
  f("a")
}
catch (e) {
  println(e)
}
fetch("b")
