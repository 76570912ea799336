import sys


def nsieve(m):
    flags = [True] * (m + 1)
    count = 0
    for i in range(2, m + 1):
        if flags[i]:
            for k in range(i + i, m + 1, i):
                flags[k] = False
            count += 1
    return count


n = int(sys.argv[1]) if len(sys.argv) > 1 else 7
for i in range(3):
    m = (1 << (n - i)) * 10000
    print(f"Primes up to {m} {nsieve(m)}")
