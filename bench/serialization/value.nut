// The nested value both programs serialize: records of numbers, distinct
// and repeated strings, small arrays and a nested table.
let records = []
for (local i = 0; i < COUNT; i++)
  records.append({
    id = i, name = "item" + i, score = i * 0.25 + 0.1, kind = "kind" + (i % 16),
    tags = ["red", "green", "blue"], pos = [i, -i, i * 3], big = i * 100003,
    child = {depth = i % 7, flags = [true, false, null], label = "child"}
  })
return {records, title = "benchmark", version = 3}
