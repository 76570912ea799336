// The DeltaBlue incremental constraint solver: a chain of equalities and a
// projection through scale constraints, planned and re-planned many times.

enum Strength {
  REQUIRED
  STRONG_PREFERRED
  PREFERRED
  STRONG_DEFAULT
  NORMAL
  WEAK_DEFAULT
  WEAKEST
}

enum Direction {
  NONE = 0
  FORWARD = 1
  BACKWARD = -1
}

// Strengths are ordered from the strongest (0) to the weakest.
function stronger(s1, s2) {
  return s1 < s2
}

function weaker(s1, s2) {
  return s1 > s2
}

function weakestOf(s1, s2) {
  return weaker(s1, s2) ? s1 : s2
}

local planner = null

class Constraint {
  strength = Strength.WEAKEST

  function addConstraint() {
    this.addToGraph()
    planner.incrementalAdd(this)
  }

  function satisfy(mark) {
    this.chooseMethod(mark)
    if (!this.isSatisfied()) {
      if (this.strength == Strength.REQUIRED)
        println("Could not satisfy a required constraint!")
      return null
    }
    this.markInputs(mark)
    let out = this.output()
    let overridden = out.determinedBy
    if (overridden != null)
      overridden.markUnsatisfied()
    out.determinedBy = this
    if (!planner.addPropagate(this, mark))
      println("Cycle encountered")
    out.mark = mark
    return overridden
  }

  function destroyConstraint() {
    if (this.isSatisfied())
      planner.incrementalRemove(this)
    else
      this.removeFromGraph()
  }

  function isInput() {
    return false
  }
}

class UnaryConstraint(Constraint) {
  myOutput = null
  satisfied = false

  constructor(v, strength) {
    this.strength = strength
    this.myOutput = v
    this.addConstraint()
  }

  function addToGraph() {
    this.myOutput.addConstraint(this)
    this.satisfied = false
  }

  function chooseMethod(mark) {
    this.satisfied = this.myOutput.mark != mark && stronger(this.strength, this.myOutput.walkStrength)
  }

  function isSatisfied() {
    return this.satisfied
  }

  function markInputs(mark) {}

  function output() {
    return this.myOutput
  }

  function recalculate() {
    this.myOutput.walkStrength = this.strength
    this.myOutput.stay = !this.isInput()
    if (this.myOutput.stay)
      this.execute()
  }

  function markUnsatisfied() {
    this.satisfied = false
  }

  function inputsKnown(mark) {
    return true
  }

  function removeFromGraph() {
    this.myOutput.removeConstraint(this)
    this.satisfied = false
  }
}

class StayConstraint(UnaryConstraint) {
  function execute() {}
}

class EditConstraint(UnaryConstraint) {
  function isInput() {
    return true
  }

  function execute() {}
}

class BinaryConstraint(Constraint) {
  v1 = null
  v2 = null
  direction = Direction.NONE

  constructor(v1, v2, strength) {
    this.strength = strength
    this.v1 = v1
    this.v2 = v2
    this.direction = Direction.NONE
    this.addConstraint()
  }

  function chooseMethod(mark) {
    let v1 = this.v1
    let v2 = this.v2
    if (v1.mark == mark)
      this.direction = v2.mark != mark && stronger(this.strength, v2.walkStrength) ? Direction.FORWARD : Direction.NONE
    if (v2.mark == mark)
      this.direction = v1.mark != mark && stronger(this.strength, v1.walkStrength) ? Direction.BACKWARD : Direction.NONE
    if (weaker(v1.walkStrength, v2.walkStrength))
      this.direction = stronger(this.strength, v1.walkStrength) ? Direction.BACKWARD : Direction.NONE
    else
      this.direction = stronger(this.strength, v2.walkStrength) ? Direction.FORWARD : Direction.BACKWARD
  }

  function addToGraph() {
    this.v1.addConstraint(this)
    this.v2.addConstraint(this)
    this.direction = Direction.NONE
  }

  function isSatisfied() {
    return this.direction != Direction.NONE
  }

  function markInputs(mark) {
    this.input().mark = mark
  }

  function input() {
    return this.direction == Direction.FORWARD ? this.v1 : this.v2
  }

  function output() {
    return this.direction == Direction.FORWARD ? this.v2 : this.v1
  }

  function recalculate() {
    let ihn = this.input()
    let out = this.output()
    out.walkStrength = weakestOf(this.strength, ihn.walkStrength)
    out.stay = ihn.stay
    if (out.stay)
      this.execute()
  }

  function markUnsatisfied() {
    this.direction = Direction.NONE
  }

  function inputsKnown(mark) {
    let i = this.input()
    return i.mark == mark || i.stay || i.determinedBy == null
  }

  function removeFromGraph() {
    this.v1.removeConstraint(this)
    this.v2.removeConstraint(this)
    this.direction = Direction.NONE
  }
}

class ScaleConstraint(BinaryConstraint) {
  scale = null
  offset = null

  constructor(src, scale, offset, dest, strength) {
    this.scale = scale
    this.offset = offset
    BinaryConstraint.constructor.call(this, src, dest, strength)
  }

  function addToGraph() {
    BinaryConstraint.addToGraph.call(this)
    this.scale.addConstraint(this)
    this.offset.addConstraint(this)
  }

  function removeFromGraph() {
    BinaryConstraint.removeFromGraph.call(this)
    this.scale.removeConstraint(this)
    this.offset.removeConstraint(this)
  }

  function markInputs(mark) {
    BinaryConstraint.markInputs.call(this, mark)
    this.scale.mark = mark
    this.offset.mark = mark
  }

  function execute() {
    if (this.direction == Direction.FORWARD)
      this.v2.value = this.v1.value * this.scale.value + this.offset.value
    else
      this.v1.value = (this.v2.value - this.offset.value) / this.scale.value
  }

  function recalculate() {
    let ihn = this.input()
    let out = this.output()
    out.walkStrength = weakestOf(this.strength, ihn.walkStrength)
    out.stay = ihn.stay && this.scale.stay && this.offset.stay
    if (out.stay)
      this.execute()
  }
}

class EqualityConstraint(BinaryConstraint) {
  function execute() {
    this.output().value = this.input().value
  }
}

class Variable {
  value = 0
  constraints = null
  determinedBy = null
  mark = 0
  walkStrength = Strength.WEAKEST
  stay = true
  name = ""

  constructor(name, value = 0) {
    this.value = value
    this.constraints = []
    this.name = name
  }

  function addConstraint(c) {
    this.constraints.append(c)
  }

  function removeConstraint(c) {
    let index = this.constraints.indexof(c)
    if (index != null)
      this.constraints.remove(index)
    if (this.determinedBy == c)
      this.determinedBy = null
  }
}

class Plan {
  constraints = null

  constructor() {
    this.constraints = []
  }

  function addConstraint(c) {
    this.constraints.append(c)
  }

  function execute() {
    foreach (c in this.constraints)
      c.execute()
  }
}

class Planner {
  currentMark = 0

  function incrementalAdd(c) {
    let mark = this.newMark()
    local overridden = c.satisfy(mark)
    while (overridden != null)
      overridden = overridden.satisfy(mark)
  }

  function incrementalRemove(c) {
    let out = c.output()
    c.markUnsatisfied()
    c.removeFromGraph()
    let unsatisfied = this.removePropagateFrom(out)
    local strength = Strength.REQUIRED
    do {
      foreach (u in unsatisfied) {
        if (u.strength == strength)
          this.incrementalAdd(u)
      }
      strength++
    } while (strength != Strength.WEAKEST)
  }

  function newMark() {
    this.currentMark++
    return this.currentMark
  }

  function makePlan(sources) {
    let mark = this.newMark()
    let plan = Plan()
    let todo = sources
    while (todo.len() > 0) {
      let c = todo.remove(0)
      if (c.output().mark != mark && c.inputsKnown(mark)) {
        plan.addConstraint(c)
        c.output().mark = mark
        this.addConstraintsConsumingTo(c.output(), todo)
      }
    }
    return plan
  }

  function extractPlanFromConstraints(constraints) {
    return this.makePlan(constraints.filter(@(c) c.isInput() && c.isSatisfied()))
  }

  function addPropagate(c, mark) {
    let todo = [c]
    while (todo.len() > 0) {
      let d = todo.remove(0)
      if (d.output().mark == mark) {
        this.incrementalRemove(c)
        return false
      }
      d.recalculate()
      this.addConstraintsConsumingTo(d.output(), todo)
    }
    return true
  }

  function removePropagateFrom(out) {
    out.determinedBy = null
    out.walkStrength = Strength.WEAKEST
    out.stay = true
    let unsatisfied = []
    let todo = [out]
    while (todo.len() > 0) {
      let v = todo.remove(0)
      foreach (c in v.constraints) {
        if (!c.isSatisfied())
          unsatisfied.append(c)
      }
      let determining = v.determinedBy
      foreach (c in v.constraints) {
        if (c != determining && c.isSatisfied()) {
          c.recalculate()
          todo.append(c.output())
        }
      }
    }
    return unsatisfied
  }

  function addConstraintsConsumingTo(v, coll) {
    let determining = v.determinedBy
    foreach (c in v.constraints) {
      if (c != determining && c.isSatisfied())
        coll.append(c)
    }
  }
}

function chainTest(n) {
  planner = Planner()
  local prev = null
  local first = null
  local last = null
  for (local i = 0; i <= n; i++) {
    let v = Variable("v" + i)
    if (prev != null)
      EqualityConstraint(prev, v, Strength.REQUIRED)
    if (i == 0)
      first = v
    if (i == n)
      last = v
    prev = v
  }
  StayConstraint(last, Strength.STRONG_DEFAULT)
  let edit = EditConstraint(first, Strength.PREFERRED)
  let plan = planner.extractPlanFromConstraints([edit])
  for (local i = 0; i < 100; i++) {
    first.value = i
    plan.execute()
    if (last.value != i)
      println("Chain test failed.")
  }
  return last.value
}

function change(v, newValue) {
  let edit = EditConstraint(v, Strength.PREFERRED)
  let plan = planner.extractPlanFromConstraints([edit])
  for (local i = 0; i < 10; i++) {
    v.value = newValue
    plan.execute()
  }
  edit.destroyConstraint()
}

function projectionTest(n) {
  planner = Planner()
  let scale = Variable("scale", 10)
  let offset = Variable("offset", 1000)
  local src = null
  local dst = null
  let dests = []
  for (local i = 0; i < n; i++) {
    src = Variable("src" + i, i)
    dst = Variable("dst" + i, i)
    dests.append(dst)
    StayConstraint(src, Strength.NORMAL)
    ScaleConstraint(src, scale, offset, dst, Strength.REQUIRED)
  }
  change(src, 17)
  if (dst.value != 1170)
    println("Projection 1 failed")
  change(dst, 1050)
  if (src.value != 5)
    println("Projection 2 failed")
  change(scale, 5)
  for (local i = 0; i < n - 1; i++) {
    if (dests[i].value != i * 5 + 1000)
      println("Projection 3 failed")
  }
  change(offset, 2000)
  for (local i = 0; i < n - 1; i++) {
    if (dests[i].value != i * 5 + 2000)
      println("Projection 4 failed")
  }
  return dests[n - 2].value
}

let iterations = vargv.len() > 0 ? vargv[0].tointeger() : 20
local checksum = 0
for (local run = 0; run < iterations; run++) {
  checksum += chainTest(100)
  checksum += projectionTest(100)
}
println("delta_blue: " + iterations + " runs, checksum " + checksum)
