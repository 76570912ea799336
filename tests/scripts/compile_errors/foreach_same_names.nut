// The index and the value of a foreach need two names.
foreach (v, v in [1])
  println(v)
