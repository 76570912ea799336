// The delete operator is off unless a directive allows it.
let t = {x = 1}
delete t.x
