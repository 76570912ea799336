local m = require("mod")
local x = m.nested.deep
let { value, fn } = require("table")
local c = require_optional("class")
local o = require("object")
local q = o.field + c.field
local n = require("nothing")
local i = require("int") + require("str").len()
local f = require("fn")
f()
require("mod")
require("mod")
return [x, value, fn, q, n?.x, i, m.nothing.y, m.text.len(), o.method()]
