// A class is bound to its name only after its body, so its methods
// cannot use that name (they reach the class through their instance).
class Node {
  function copy() {
    return Node()
  }
}
