// Events are delivered after the script has returned, newest subscription
// first; a handler's own send is delivered in the next pass.
let eb = require("eventbus")

eb.subscribe("greet", @(p) println("older:", p.who))
eb.subscribe("greet", function(p) {
  println("newer:", p.who)
  eb.send("echo", p.who)
})
eb.subscribe_onehit("echo", @(p) println("echo once:", p))
eb.subscribe("from", @(p) println("from velorn"), "velorn")
eb.subscribe("from", @(p) println("from native"), ["native"])

println("has listeners:", eb.has_listeners("greet"), eb.has_foreign_listeners("greet"), eb.has_listeners("nobody"))
eb.send("greet", {who = "world"})
eb.send("greet", {who = "again"})
eb.send("from")
eb.send_foreign("greet", {who = "nobody"})
try {
  eb.subscribe("bad", @(p) null, [])
}
catch (e) {
  println("bad filter:", e, eb.has_listeners("bad"))
}
println("sent")
