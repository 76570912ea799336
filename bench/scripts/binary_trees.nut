class TreeNode {
  left = null
  right = null

  constructor(left, right) {
    this.left = left
    this.right = right
  }

  function check() {
    return this.left == null ? 1 : 1 + this.left.check() + this.right.check()
  }
}

function bottomUp(depth) {
  if (depth == 0)
    return TreeNode(null, null)
  return TreeNode(bottomUp(depth - 1), bottomUp(depth - 1))
}

let n = vargv.len() > 0 ? vargv[0].tointeger() : 12
let minDepth = 4
let maxDepth = n > minDepth + 2 ? n : minDepth + 2
let stretch = maxDepth + 1
println("stretch tree of depth " + stretch + "\t check: " + bottomUp(stretch).check())

let longLived = bottomUp(maxDepth)
for (local depth = minDepth; depth <= maxDepth; depth += 2) {
  let iterations = 1 << (maxDepth - depth + minDepth)
  local checks = 0
  for (local i = 0; i < iterations; i++)
    checks += bottomUp(depth).check()
  println(iterations + "\t trees of depth " + depth + "\t check: " + checks)
}
println("long lived tree of depth " + maxDepth + "\t check: " + longLived.check())
