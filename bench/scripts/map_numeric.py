import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
table = {}
for i in range(n):
    table[i * 3] = i

hits = 0
total = 0
for k in range(3 * n):
    if k in table:
        hits += 1
        total += table[k]

for i in range(0, n, 2):
    del table[i * 3]

for i in range(1, n, 2):
    table[i * 3] += 1

rest = 0
for v in table.values():
    rest += v
print(f"hits = {hits}, total = {total}, size = {len(table)}, rest = {rest}")
