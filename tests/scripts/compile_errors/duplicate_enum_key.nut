// Enum members are unique.
enum E {
  A
  A
}
