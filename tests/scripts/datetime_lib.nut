// The "datetime" module: dates in UTC and in the local zone of the moment
// (a TZ set by the script counts), the refusal of a time out of range, the
// clock and the current time.
let { clock, time, date } = require("datetime")
let { setenv } = require("system")

function show(d) {
  return $"{d.year}-{d.month + 1}-{d.day} {d.hour}:{d.min}:{d.sec} wday {d.wday} yday {d.yday}"
}

println(show(date(0, 'u')))
println(show(date(951782400, 'u')))
println(show(date(-1, 'u')))
setenv("TZ", "EAST-3")
println(show(date(0)), "|", show(date(0, 'l')), "|", show(date(0, 'x')))
setenv("TZ", "WEST+5")
println(show(date(0)))
let now = date()
println(now.year >= 2024, typeof clock(), clock() >= 0.0, time() > 1700000000)
let far = 1 << 62
try date(far, 'u') catch (e) println(e)
date(far)
