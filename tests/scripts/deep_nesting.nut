// Structures nested far deeper than the C stack could follow: freeing them,
// deduplicating them and, with the chain the script leaves in a global,
// closing the VM all work through them without recursion.

function chain(depth) {
  let root = {}
  local d = root
  for (local i = 0; i < depth; i++) {
    let x = {}
    d.n <- x
    d = x
  }
  return root
}

function depthOf(t) {
  local n = 0
  for (local d = t; "n" in d; d = d.n)
    n++
  return n
}

// The last reference goes with the local: the whole chain is freed at once.
local freed = chain(100000)
freed = null
println("freed a chain of 100000 tables")

// Arrays and tables alternating, with a leaf at the end that twins an
// earlier one; the walk freezes every level on the way down.
let mixed = [[1, 2]]
local tail = mixed
for (local i = 0; i < 100000; i++) {
  let t = {a = [i]}
  let a = [t]
  tail.append(a)
  tail = t.a
}
tail.append([1, 2])
deduplicate_object(mixed)
println("deduplicated:", getobjflags(mixed[1][0].a), tail.len(), mixed[0] == tail[1])

let deduped = chain(200000)
deduplicate_object(deduped)
println("deduplicated a chain of", depthOf(deduped), "tables; nested ones frozen:",
  getobjflags(deduped.n.n.n))

// Left for the VM's close.
::kept <- chain(100000)
println("kept a chain of", depthOf(::kept), "tables")
