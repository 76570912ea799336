function fannkuch(n) {
  let perm1 = array(n, 0)
  for (local i = 0; i < n; i++)
    perm1[i] = i
  let count = array(n, 0)
  local checksum = 0
  local maxFlips = 0
  local permutations = 0
  local r = n
  while (true) {
    while (r != 1) {
      count[r - 1] = r
      r--
    }
    let perm = clone perm1
    local flips = 0
    local k = perm[0]
    while (k != 0) {
      local i = 0
      local j = k
      while (i < j) {
        let t = perm[i]
        perm[i] = perm[j]
        perm[j] = t
        i++
        j--
      }
      flips++
      k = perm[0]
    }
    if (flips > maxFlips)
      maxFlips = flips
    checksum += permutations % 2 == 0 ? flips : -flips
    while (true) {
      if (r == n)
        return [checksum, maxFlips]
      let first = perm1[0]
      for (local i = 0; i < r; i++)
        perm1[i] = perm1[i + 1]
      perm1[r] = first
      count[r]--
      if (count[r] > 0)
        break
      r++
    }
    permutations++
  }
}

let n = vargv.len() > 0 ? vargv[0].tointeger() : 8
let [checksum, flips] = fannkuch(n)
println(checksum)
println("Pfannkuchen(" + n + ") = " + flips)
