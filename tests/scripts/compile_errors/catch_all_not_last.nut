// A catch-all clause ends the list of clauses.
class E {}
try {
  println(1)
}
catch (e) {
  println(e)
}
catch (E e) {
  println(e)
}
