// An async function waits with 'await'; it cannot be a generator as well.
async function f() {
  yield 1
}
