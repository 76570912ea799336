// The "debug" module: frames and locals, signatures and doc strings, the
// watchdog timeout, the collector and the build description.
let debug = require("debug")

function keys_of(t) {
  let ks = t.keys()
  ks.sort()
  return ", ".join(ks)
}

let info = debug.getbuildinfo()
println("build:", keys_of(info))
println(info.version, info.charsize, info.intsize, info.floatsize, info.gc, typeof info.docstring_registry_slots)

function two_params(a, b) {
  let own = a + b
  println("locals:", keys_of(debug.getlocals()))
  println("with internal:", keys_of(debug.getlocals(1, true)))
  let here = debug.getstackinfos(1)
  println("frame:", here.func, here.src, here.line, keys_of(here.locals))
  println("native frame:", debug.getstackinfos(0).func, debug.getstackinfos(0).src)
  println("caller's locals:", keys_of(debug.getlocals(2)).len() > 0)
  return own
}
two_params(1, 2)
println("past the stack:", debug.getstackinfos(100), keys_of(debug.getlocals(100)))
println("const eval pos at run time:", debug.get_const_eval_pos())
println("stack top:", debug.get_stack_top())

println("watchdog:", debug.set_script_watchdog_timeout_msec(5000), debug.set_script_watchdog_timeout_msec(-3),
  debug.set_script_watchdog_timeout_msec(0))
debug.script_watchdog_kick()

println(debug.get_function_decl_string(debug.format_call_stack_string))
println(debug.get_function_decl_string(debug.getlocals))
println(debug.get_function_decl_string(function typed(x: int, y: string = "s"): bool { return true }))
println(debug.get_function_decl_string(@(p, ...) p))

function defaults(a, b = 1) { return a + b }
let fi = debug.get_function_info_table(defaults)
println(fi.functionName, fi.requiredArgs, ", ".join(fi.argNames), fi.native, fi.fastcall, fi.pure, fi.doc)
println(fi.returnTypeMask, fi.objectTypeMask, fi.ellipsisArgTypeMask, ", ".join(fi.argTypeMask.map(@(m) m.tostring())))
let ni = debug.get_function_info_table(debug.type_mask_to_string)
println(ni.functionName, ni.requiredArgs, ", ".join(ni.argNames), ni.native,
  debug.type_mask_to_string(ni.argTypeMask[0]), debug.type_mask_to_string(ni.returnTypeMask), ni.doc)
println(debug.type_mask_to_string(-1))

println(debug.doc(debug.doc))
println(debug.doc(defaults))
function documented() {
  @@"adds nothing"
}
class Documented {
  @@"a documented class"
}
println(debug.doc(documented), "|", debug.doc(Documented), "|", debug.doc(Documented()),
  "|", debug.get_function_info_table(documented).doc)
try
  debug.get_function_decl_string({})
catch (e)
  println("refused:", e)

let report = debug.format_call_stack_string()
println(report.indexof("\nCALLSTACK\n") == 0, report.indexof("*FUNCTION [__main__()] debug_library.nut:") != null,
  report.indexof("\nLOCALS\n") != null)

function make_cycle() {
  let a = {}
  let b = {a}
  a.b <- b
}
make_cycle()
let found = debug.resurrectunreachable()
println("resurrected:", typeof found, found != null && found.len() >= 2)
println("collected:", typeof debug.collectgarbage())

let events = []
debug.setdebughook(function(event, _src, _line, func) {
  if (event == 'c')
    events.append(func)
})
// The interpreter loop that runs this code started without a hook; a
// call into a new one reports to it.
two_params.call(null, 3, 4)
debug.setdebughook(null)
println("hooked calls include two_params:", events.indexof("two_params") != null)
