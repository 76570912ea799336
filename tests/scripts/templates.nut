// String templates: each {expression} is replaced by the text of its value.

let name = "velorn"
let count = 3
println($"plain template without substitutions")
println($"hello {name}, {count} times")
println($"arithmetic {count * 2 + 1} and calls {name.toupper()}")
println($"nested quotes {"inner"} and values {null} {true} {1.5}")
println($"escaped braces \{not substituted\} next to {count}")
println($"{count}{count}{count}")
let items = [1, 2, 3]
println($"array length {items.len()}, first {items[0]}, conditional {count > 2 ? "big" : "small"}")
class Money {
  cents = 0
  constructor(cents) {
    this.cents = cents
  }
  function _tostring() {
    return (this.cents / 100) + "." + (this.cents % 100 < 10 ? "0" : "") + (this.cents % 100)
  }
}
println($"instances use _tostring: {Money(1205)}")
