// Integer matrix product: rows of arrays, each element of the
// product summed in place while the inner loop walks down a column.
function make_matrix(n, seed) {
  let m = array(n)
  for (local i = 0; i < n; i++) {
    let row = array(n, 0)
    for (local j = 0; j < n; j++)
      row[j] = (i * seed + j * 7 + 3) % 19 - 9
    m[i] = row
  }
  return m
}

function multiply(a, b, n) {
  let c = array(n)
  for (local i = 0; i < n; i++) {
    c[i] = array(n, 0)
    for (local j = 0; j < n; j++)
      for (local k = 0; k < n; k++)
        c[i][j] += a[i][k] * b[k][j]
  }
  return c
}

let n = vargv.len() > 0 ? vargv[0].tointeger() : 100
let c = multiply(make_matrix(n, 5), make_matrix(n, 11), n)
local total = 0
local weighted = 0
for (local i = 0; i < n; i++)
  for (local j = 0; j < n; j++) {
    total += c[i][j]
    weighted = (weighted * 31 + c[i][j] + 1000003) % 1000003
  }
println("sum " + total)
println("hash " + weighted)
println("middle " + c[n / 2][n / 2])
