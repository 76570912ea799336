# Integer keys that share their low 16 bits (see map_collision.nut).
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 40000
stride = 65536
half = 32768
table = {}
for i in range(n):
    table[i * stride] = i

hits = 0
total = 0
for k in range(2 * n):
    key = k * half
    if key in table:
        hits += 1
        total += table[key]

for i in range(0, n, 2):
    del table[i * stride]

for i in range(1, n, 2):
    table[i * stride] += 1

rest = 0
for v in table.values():
    rest += v
print(f"hits = {hits}, total = {total}, size = {len(table)}, rest = {rest}")
