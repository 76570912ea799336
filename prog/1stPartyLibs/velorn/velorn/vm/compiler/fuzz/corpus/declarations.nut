@@"module"
function [pure] f(a: int, {b, c}, [d e]): string|null { @@"doc"
 return a }
class C (B) { static s = 1; constructor(x) {} function m() {} @@"cdoc" }
const K = 1
global enum E { A, B = -2, C = "s" }
const function g() {}
async function h() { await g() }
