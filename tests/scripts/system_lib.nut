// The "system" module: environment variables, shell commands with their
// exit codes (their output keeps its place after what the script printed),
// removing and renaming files, and the errors of each.
let { getenv, setenv, system, remove, rename } = require("system")
let { rand } = require("math")
let { time } = require("datetime")

println(getenv("VELORN_SYSTEM_LIB_UNSET"))
setenv("VELORN_SYSTEM_LIB", "value one")
println(getenv("VELORN_SYSTEM_LIB"))
println("before the command")
println("exit code", system("echo \"the command sees: $VELORN_SYSTEM_LIB\"; exit 3"))
println("signal", system("kill -9 $$"))
try setenv("", "x") catch (e) println(e)

let base = $"/tmp/velorn_system_lib_{time()}_{rand()}"
system($"printf moved > {base}.a")
rename($"{base}.a", $"{base}.b")
println("old name gone", system($"test -e {base}.a"), "new name kept", system($"test \"$(cat {base}.b)\" = moved"))
try rename($"{base}.a", $"{base}.c") catch (e) println(e)
remove($"{base}.b")
println("removed", system($"test -e {base}.b"))
remove($"{base}.b")
println("not reached")
