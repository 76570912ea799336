local t = require_optional(__name__)
local u = require_optional(__filename__)
if (__static_analysis__) t = null
persist("x", @() {})
keepref(t)
let { nested = null, text = "" } = require("x")
return t.value + u?.value + nested.deep + text.len()
