// COUNT GETs of one URL with IN_FLIGHT of them running at once; prints
// nothing unless one fails.
let { httpRequest, HTTP_SUCCESS } = require("korvel.http")
let [url, countText, inFlightText] = vargv
let count = countText.tointeger()
local started = 0
local finished = 0
local failed = 0
local next = null
next = function() {
  if (started >= count)
    return
  started++
  httpRequest({url, method = "GET", callback = function(r) {
    if (r.status != HTTP_SUCCESS || r.http_code != 200)
      failed++
    finished++
    if (finished == count && failed > 0)
      println("failed requests:", failed)
    next()
  }})
}
for (local i = 0; i < inFlightText.tointeger(); i++)
  next()
