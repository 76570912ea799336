#forbid-root-table
// Under this directive the root table cannot be reached.
println(::print)
