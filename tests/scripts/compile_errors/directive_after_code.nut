// Directives belong at the top of the file.
println(1)
#strict
