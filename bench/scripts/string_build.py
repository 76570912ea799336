import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000

parts = []
for i in range(n):
    parts.append(str(i * 7))
joined = ",".join(parts)
print(f"joined length = {len(joined)}")

fields = joined.split(",")
total = 0
for f in fields:
    total += int(f)
print(f"fields = {len(fields)}, sum = {total}")

line = ""
for i in range(n // 20):
    line += "x" + str(i % 10)
print(f"concatenated length = {len(line)}, tail = {line[-8:]}")

longest = ""
for i in range(n // 10):
    word = "w" + str(i) + "-" + str(n - i)
    if len(word) > len(longest):
        longest = word
print(f"longest = {longest}")
