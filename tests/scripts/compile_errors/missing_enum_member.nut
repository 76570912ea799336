// Enum members are checked when the code is compiled.
enum Color {
  RED
}
println(Color.PURPLE)
