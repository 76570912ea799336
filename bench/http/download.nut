// httpDownload of one URL into a file; prints nothing unless it fails.
let { httpDownload, HTTP_SUCCESS } = require("korvel.http")
let eb = require("eventbus")
let [url, target] = vargv
eb.subscribe("bench.done", function(p) {
  if (p.status != HTTP_SUCCESS || p.http_code != 200)
    println("download failed:", p.status, p.http_code)
})
httpDownload({url, filepath = target, doneEventId = "bench.done", id = "bench", updatePeriodMs = 1000})
