import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
words = {}
for i in range(n):
    words["key" + str(i % 5000) + "_" + str(i % 7)] = i

hits = 0
for i in range(n):
    key = "key" + str(i) + "_" + str(i % 7)
    if key in words:
        hits += 1
        words[key] += 1

longest = 0
total = 0
for k, v in words.items():
    if len(k) > longest:
        longest = len(k)
    total += v
print(f"size = {len(words)}, hits = {hits}, longest = {longest}, total = {total}")
