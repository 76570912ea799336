import "mod" as mm
from "table" import value, nested, fn as g
from "class" import *
from "class" import field, field
let h = function hh() { return mm?.fn() ?? g(value) }
let function k() { return nested.deep }
let class K {}
local s = require("a") // -skip-require
foreach (i, v in require("arr")) print(v)
return { h, k, K, s }
