#allow-switch-statement
import "a" as b
from "c" import d, e as f, *
local x = 1, y
let {p, q = 2} = t
if (x) { y = 2 } else y = 3
while (x) x--
do { x++ } while (x < 10)
for (local i = 0; i < 3; i++) {}
foreach (k, v in t) continue
switch (x) { case 1: break; default: }
try { throw 1 } catch (e) {}
