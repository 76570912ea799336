// A forward declaration must be defined in its scope.
function f() {
  let later
  return 1
}
