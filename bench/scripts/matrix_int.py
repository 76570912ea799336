import sys


def make_matrix(n, seed):
    return [[(i * seed + j * 7 + 3) % 19 - 9 for j in range(n)] for i in range(n)]


def multiply(a, b, n):
    c = []
    for i in range(n):
        c.append([0] * n)
        for j in range(n):
            for k in range(n):
                c[i][j] += a[i][k] * b[k][j]
    return c


n = int(sys.argv[1]) if len(sys.argv) > 1 else 100
c = multiply(make_matrix(n, 5), make_matrix(n, 11), n)
total = 0
weighted = 0
for i in range(n):
    for j in range(n):
        total += c[i][j]
        weighted = (weighted * 31 + c[i][j] + 1000003) % 1000003
print(f"sum {total}")
print(f"hash {weighted}")
print(f"middle {c[n // 2][n // 2]}")
