import sys
from functools import reduce


def make_adder(k):
    return lambda x: x + k


def make_counter():
    count = 0

    def step():
        nonlocal count
        count += 1
        return count
    return step


def compose(f, g):
    return lambda x: f(g(x))


n = int(sys.argv[1]) if len(sys.argv) > 1 else 200000

adders = [make_adder(k) for k in range(10)]
total = 0
for i in range(n):
    total += adders[i % 10](i)
print(f"adders: {total}")

counter = make_counter()
for i in range(n):
    counter()
print(f"counter: {counter()}")

inc3 = compose(make_adder(1), make_adder(2))
acc = 0
for i in range(n):
    acc = inc3(acc) % 997
print(f"composed: {acc}")

xs = list(range(100))
folded = 0
for r in range(n // 100):
    doubled = map(lambda x: x * 2 + r, xs)
    odd = filter(lambda x: x % 3 == 0, doubled)
    folded += reduce(lambda a, b: a + b, odd, 0)
print(f"map/filter/reduce: {folded}")
