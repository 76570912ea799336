import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
names = ["ada", "bob", "cyd", "dee", "eve", "fay", "gus", "hal"]
records = []
for i in range(n):
    records.append({"id": i, "name": names[i % len(names)], "score": (i * 7919) % 1000, "tags": []})

rounds = 0
total = 0
for _ in range(10):
    for rec in records:
        if rec["score"] > 500:
            total += rec["score"]
            rec["score"] -= 500
        else:
            rec["score"] += 3
    rounds += 1
counts = {}
for rec in records:
    counts[rec["name"]] = counts.get(rec["name"], 0) + rec["score"]
total_sum = 0
for name in names:
    total_sum += counts[name]
print(f"rounds = {rounds}, total = {total}, sum = {total_sum}")
