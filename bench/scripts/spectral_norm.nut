from "math" import sqrt

function a(i, j) {
  let ij = i + j
  return 1.0 / (ij * (ij + 1) / 2 + i + 1)
}

function timesA(u) {
  let n = u.len()
  let v = array(n, 0.0)
  for (local i = 0; i < n; i++) {
    local s = 0.0
    for (local j = 0; j < n; j++)
      s += a(i, j) * u[j]
    v[i] = s
  }
  return v
}

function timesAt(u) {
  let n = u.len()
  let v = array(n, 0.0)
  for (local i = 0; i < n; i++) {
    local s = 0.0
    for (local j = 0; j < n; j++)
      s += a(j, i) * u[j]
    v[i] = s
  }
  return v
}

function timesAtA(u) {
  return timesAt(timesA(u))
}

let n = vargv.len() > 0 ? vargv[0].tointeger() : 100
local u = array(n, 1.0)
local v = u
for (local i = 0; i < 10; i++) {
  v = timesAtA(u)
  u = timesAtA(v)
}
local vBv = 0.0
local vv = 0.0
for (local i = 0; i < n; i++) {
  vBv += u[i] * v[i]
  vv += v[i] * v[i]
}
println(sqrt(vBv / vv))
