import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
total = 0
for i in range(n):
    for j in range(100):
        total += i + j
print(f"sum = {total}")
