// A '$${' block is an expression: its value is what a 'return' inside it
// gives, null otherwise; 'return' and 'break' leave only the block.
#allow-compiler-internals

local answer = $${
  local x = 2
  return x * 21
}
println(answer)
println($${ })
println($${ break })
println($${
  if (answer > 40)
    return "big"
  return "small"
})

// A loop inside the block owns its 'break'.
let partial = $${
  local total = 0
  for (local i = 0; i < 10; i++) {
    if (i == 4)
      break
    total += i
  }
  return total
}
println(partial)

// A function made inside the block keeps the block's local alive.
let counter = $${
  local count = 0
  return function() {
    count++
    return count
  }
}
counter()
println(counter())

function pick(flag) {
  let v = $${
    if (flag)
      return 1
    return 2
  }
  return v + 10
}
println(pick(true), pick(false))
