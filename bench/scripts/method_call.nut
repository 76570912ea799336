class Toggle {
  state = false

  constructor(state) {
    this.state = state
  }

  function value() {
    return this.state
  }

  function activate() {
    this.state = !this.state
    return this
  }
}

class NthToggle(Toggle) {
  countMax = 0
  counter = 0

  constructor(state, countMax) {
    this.state = state
    this.countMax = countMax
  }

  function activate() {
    this.counter++
    if (this.counter >= this.countMax) {
      this.state = !this.state
      this.counter = 0
    }
    return this
  }
}

let n = vargv.len() > 0 ? vargv[0].tointeger() : 1000000
let toggle = Toggle(true)
local val = true
for (local i = 0; i < n; i++)
  val = toggle.activate().value()
println("toggle: " + val)

let ntoggle = NthToggle(true, 3)
local flips = 0
for (local i = 0; i < n; i++) {
  if (ntoggle.activate().value())
    flips++
}
println("nth toggle: " + ntoggle.value() + " " + flips)
