#!/usr/bin/env python3
"""pickle_peer.py COUNT: the value of value.nut in Python, pickled and
unpickled; prints the byte count and the best of three times of each."""
import pickle
import sys
import time


def build(count):
    records = []
    for i in range(count):
        records.append({
            "id": i, "name": "item%d" % i, "score": i * 0.25 + 0.1, "kind": "kind%d" % (i % 16),
            "tags": ["red", "green", "blue"], "pos": [i, -i, i * 3], "big": i * 100003,
            "child": {"depth": i % 7, "flags": [True, False, None], "label": "child"},
        })
    return {"records": records, "title": "benchmark", "version": 3}


def best(f):
    times = []
    for _ in range(3):
        t = time.perf_counter()
        r = f()
        times.append(time.perf_counter() - t)
    return min(times), r


def main():
    value = build(int(sys.argv[1]))
    write, data = best(lambda: pickle.dumps(value, protocol=pickle.HIGHEST_PROTOCOL))
    read, _ = best(lambda: pickle.loads(data))
    print(len(data), write, read)


main()
