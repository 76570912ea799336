// N-queens by backtracking: one queen per row, the columns and diagonals
// taken so far marked in boolean arrays, every solution counted.
function count_solutions(n) {
  let columns = array(n, false)
  let rising = array(2 * n, false)
  let falling = array(2 * n, false)
  function place(row) {
    if (row == n)
      return 1
    local found = 0
    for (local column = 0; column < n; column++) {
      if (!columns[column] && !rising[row + column] && !falling[row - column + n]) {
        columns[column] = true
        rising[row + column] = true
        falling[row - column + n] = true
        found += place(row + 1)
        columns[column] = false
        rising[row + column] = false
        falling[row - column + n] = false
      }
    }
    return found
  }
  return place(0)
}

// The first solution in column order, placed with a plain array of the
// queens' columns and checked against every earlier row.
function first_solution(n) {
  let queens = array(n, -1)
  local row = 0
  while (row >= 0 && row < n) {
    local column = queens[row] + 1
    while (column < n) {
      local safe = true
      for (local earlier = 0; earlier < row; earlier++) {
        let d = queens[earlier] - column
        if (d == 0 || d == row - earlier || d == earlier - row) {
          safe = false
          break
        }
      }
      if (safe)
        break
      column++
    }
    if (column < n) {
      queens[row] = column
      row++
    }
    else {
      queens[row] = -1
      row--
    }
  }
  return queens
}

let n = vargv.len() > 0 ? vargv[0].tointeger() : 8
for (local size = n - 2; size <= n; size++)
  println("solutions of " + size + ": " + count_solutions(size))
let queens = first_solution(n + 6)
local placed = ""
foreach (column in queens)
  placed += " " + column
println("first of " + (n + 6) + ":" + placed)
