import sys


def count_solutions(n):
    """N-queens by backtracking: the columns and diagonals taken so far
    marked in lists of booleans, every solution counted."""
    columns = [False] * n
    rising = [False] * (2 * n)
    falling = [False] * (2 * n)

    def place(row):
        if row == n:
            return 1
        found = 0
        for column in range(n):
            if not columns[column] and not rising[row + column] and not falling[row - column + n]:
                columns[column] = True
                rising[row + column] = True
                falling[row - column + n] = True
                found += place(row + 1)
                columns[column] = False
                rising[row + column] = False
                falling[row - column + n] = False
        return found

    return place(0)


def first_solution(n):
    queens = [-1] * n
    row = 0
    while 0 <= row < n:
        column = queens[row] + 1
        while column < n:
            safe = True
            for earlier in range(row):
                d = queens[earlier] - column
                if d == 0 or d == row - earlier or d == earlier - row:
                    safe = False
                    break
            if safe:
                break
            column += 1
        if column < n:
            queens[row] = column
            row += 1
        else:
            queens[row] = -1
            row -= 1
    return queens


n = int(sys.argv[1]) if len(sys.argv) > 1 else 8
for size in range(n - 2, n + 1):
    print(f"solutions of {size}: {count_solutions(size)}")
queens = first_solution(n + 6)
print(f"first of {n + 6}:" + "".join(f" {c}" for c in queens))
