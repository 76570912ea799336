// Only an async function can wait.
function f(x) {
  return await x
}
